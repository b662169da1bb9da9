/*
 * Turns a report into its JSON text, sized beforehand from JsonRecordRoom.
 */
#include "cli/Formats.h"
#include "cli/JsonRecord.h"

namespace cli {

std::string ToJson(const FileReport& report) {
    JsonWriter o(JsonRecordRoom(report));
    WriteJsonRecord(o, report);
    return o.Finish();
}

}  // namespace cli
