#include "record/Record.h"

#include "record/JsonWriter.h"

namespace record {

std::string ToJson(const FileReport& report) {
    JsonWriter o(JsonRecordRoom(report));
    WriteJsonRecord(o, report);
    return o.Finish();
}

}  // namespace record
