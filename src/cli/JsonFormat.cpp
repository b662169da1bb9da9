#include "cli/Formats.h"
#include "cli/JsonRecord.h"

namespace cli {

std::string ToJson(const FileReport& report) {
    JsonWriter o(kJsonRecordRoom);
    WriteJsonRecord(o, report);
    return o.Finish();
}

}  // namespace cli
