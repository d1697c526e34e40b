// The framework's public application classes, as much of them as the library
// needs: TApplication (the object in the public variable Application) and
// Tapp_data (the object in app_data).
#include "runtime/class_builder.h"

namespace ts {

namespace {

Class* buildTApplication() {
    ClassBuilder b("TApplication", {"ZApplication"});
    // Datasets raise lBusy around long operations; the data sources' error
    // list form is made on oMainForm, which a CGI program does not have.
    b.data("lBusy", false);
    b.data("oMainForm");
    return b.create();
}

Class* buildTapp_data() { return ClassBuilder("Tapp_data", {"ZAppData"}).create(); }

}  // namespace

TS_CLASS_FUNCTION(TAPPLICATION, buildTApplication);
TS_CLASS_FUNCTION(TAPP_DATA, buildTapp_data);

}  // namespace ts
