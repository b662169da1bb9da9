#include "cli/BuildCommit.h"

#include "CommitDefine.h"  // in the build tree, written at every build by BuildCommit.cmake

namespace cli {

const char* BuildCommit() { return QUARNEL_COMMIT; }

}  // namespace cli
