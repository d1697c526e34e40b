#include "dbf/dbf_dataset.h"

namespace ts::dbfds {

void declareOrderMessages(ClassBuilder&) {}

}  // namespace ts::dbfds
