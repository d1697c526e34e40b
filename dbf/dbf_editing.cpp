#include "dbf/dbf_dataset.h"

namespace ts::dbfds {

void declareEditing(ClassBuilder&) {}

}  // namespace ts::dbfds
