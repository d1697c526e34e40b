#include "rdd/rdd_error.h"

#include <string>

namespace ts::rdd {

Item raise(const DriverError& e) {
    ErrorInfo info;
    info.subSystem = std::string(e.subSystem);
    info.genCode = e.genCode;
    info.subCode = e.subCode;
    info.fileName = std::string(e.fileName);
    info.operation = std::string(e.operation);
    info.osCode = e.osCode;
    info.canDefault = e.canDefault;
    info.canRetry = e.canRetry;
    return launchError(makeError(info));
}

}  // namespace ts::rdd
