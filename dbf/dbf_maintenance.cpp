#include "dbf/dbf_dataset.h"

namespace ts::dbfds {

void declareMaintenanceMessages(ClassBuilder&) {}

}  // namespace ts::dbfds
