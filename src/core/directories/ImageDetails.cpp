/*
 * Runs the readers for the groups asked for, over one shared ImageReader, and collects their
 * results in one record. A group not asked for stays empty, even when the security group needed
 * its structure. The version information comes out of the full resource reading when that runs,
 * and otherwise from a search for the version block alone.
 */
#include "core/directories/ImageDetails.h"

#include "core/bytes/ImageReader.h"

namespace core {

ImageDetails ReadImageDetails(const FileSource& file, const PeImage& image, const DetailGroups& groups) {
    ImageDetails details;
    details.asked = groups;
    // The resources hold the version information: reading them gives it too.
    details.asked.versionInfo = groups.versionInfo || groups.resources;
    ImageReader reader(file, image);
    if (groups.imports) {
        details.imports = ReadImports(reader);
        details.imports->hash = ImportHash(*details.imports);
    }
    if (groups.exports) details.exports = ReadExports(reader);
    if (groups.resources) {
        details.resources = ReadResources(reader, true, true);
        if (details.resources) details.version = details.resources->version;
    } else if (groups.versionInfo) {
        std::vector<std::string> notes;
        details.version = ReadVersionResource(reader, notes);
        // An empty record is made so that notes on a failed search have somewhere to go.
        if (!details.version && !notes.empty()) details.version.emplace();
        if (details.version) details.version->notes.insert(details.version->notes.end(), notes.begin(), notes.end());
    }
    if (groups.debug) details.debug = ReadDebugDirectory(reader);
    if (groups.tls) details.tls = ReadTls(reader);
    if (groups.clr) details.clr = ReadClrHeader(reader);
    if (groups.rich) details.rich = ReadRichHeader(file, image);
    if (groups.loadConfig) details.loadConfig = ReadLoadConfig(reader);
    if (groups.security) {
        // From the structures read for their own groups, else read for this one alone.
        std::optional<LoadConfig> config;
        std::optional<DebugDirectory> debug;
        const LoadConfig* configRead = details.loadConfig ? &*details.loadConfig : nullptr;
        const DebugDirectory* debugRead = details.debug ? &*details.debug : nullptr;
        // The assignment inside the condition fills the outer local, which must outlive the
        // pointer passed on below. A group that was read and found absent is not read twice.
        if (!groups.loadConfig && (config = ReadLoadConfig(reader))) configRead = &*config;
        if (!groups.debug && (debug = ReadDebugDirectory(reader))) debugRead = &*debug;
        details.security = ReadSecurityFeatures(reader, image, configRead, debugRead);
    }
    return details;
}

}  // namespace core
