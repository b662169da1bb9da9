/*
 * Fills the result group by group through one shared reader and leaves unset what was not asked
 * for. The Rich header alone is read from the file itself.
 */
#include "core/ImageDetails.h"

#include "core/ImageReader.h"

namespace core {

ImageDetails ReadImageDetails(const FileSource& file, const PeImage& image, const DetailGroups& groups) {
    ImageDetails details;
    ImageReader reader(file, image);
    if (groups.imports) {
        details.imports = ReadImports(reader);
        details.importHash = ImportHash(*details.imports);
    }
    if (groups.exports) details.exports = ReadExports(reader);
    if (groups.resources) details.resources = ReadResources(reader, true, true);
    if (groups.versionInfo) {
        // The resource tree already carries the version block, so it is not read twice;
        // versionNotes then stays empty, as only the separate read fills it.
        if (details.resources)
            details.version = details.resources->version;
        else
            details.version = ReadVersionResource(reader, details.versionNotes);
    }
    if (groups.debug) details.debug = ReadDebugDirectory(reader);
    if (groups.tls) details.tls = ReadTls(reader);
    if (groups.clr) details.clr = ReadClrHeader(reader);
    if (groups.rich) details.rich = ReadRichHeader(file, image);
    if (groups.loadConfig) details.loadConfig = ReadLoadConfig(reader);
    return details;
}

}  // namespace core
