/*
 * Checks the page texts that ReportPages builds, along with row sorting and text escaping, by
 * comparing them with literal strings. A test starts from a Fixture, which runs AnalyzeImage over
 * a tiny built image, then overwrites record groups by hand so that the expected texts follow from
 * values in the test. Source() turns the fixture into the pointers ReportPages reads, and Page,
 * Find and Texts pick a page, a line or one level of lines out of the result. Changes to a fixture
 * have to come before the ReportPages call, and the fixture has to outlive it, because the source
 * points into the fixture instead of copying it.
 */
#include "core/display/ReportPages.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/testing/TinyPe.h"

namespace core {
namespace {

using testing::kData;
using testing::kText;
using testing::TinyPe;

// Owns the record groups that a ReportSource points at. The analysis comes from a real parse,
// while entropy, hashes and signature stay at their defaults until a test fills them in.
struct Fixture {
    std::vector<std::uint8_t> bytes;
    Analysis analysis;
    EntropyReport entropy;
    FileHashes hashes;
    SignatureReport signature;
    std::vector<ImageSignature> signatures;

    // The default image has two sections, .text first and then the data section; tests that index
    // entropy.sections or table rows rely on that order. The bytes are built in the initializer
    // list, so they are ready when the body analyses them.
    explicit Fixture(TinyPe pe = TinyPe{.sections = {kText, kData}}) : bytes(pe.Build()) {
        analysis = AnalyzeImage(ByteView(bytes), nullptr);
    }
    // Stores the details as a shared const object, so they can't be edited through the fixture
    // afterwards. Tests that pass a local by name store a copy: fill the local completely first,
    // since later changes to it don't reach the report.
    void SetDetails(ImageDetails details) {
        analysis.details = std::make_shared<const ImageDetails>(std::move(details));
    }
    // Hands out pointers into this fixture, so the result is valid while the fixture lives. A
    // temporary Fixture() works inside a single ReportPages call because it lasts until the end of
    // the full expression. With withLayout false, the entropy, hash and signature pointers stay
    // null and signatureChecked stays false, which stands for a record without those groups.
    ReportSource Source(bool withLayout = true) {
        ReportSource source{"C:\\x\\app.exe", &analysis};
        if (withLayout) {
            source.entropy = &entropy;
            source.hashes = &hashes;
            source.signatureChecked = true;
            source.signature = &signature;
            source.signatures = &signatures;
        }
        return source;
    }
};

// Returns a reference into `pages`, not a copy. Callers pass a temporary vector and copy the page
// or its tree in the same statement; binding the result to a reference instead would leave it
// dangling.
const ReportPage& Page(const std::vector<ReportPage>& pages, PageKind kind) {
    for (const auto& page : pages)
        if (page.kind == kind) return page;
    // There is no page to return a reference to, so a missing one throws, which GoogleTest reports
    // as a failure of the test that asked.
    throw std::runtime_error("no such page");
}

// The node whose text starts with `prefix`, searched depth first.
const ReportNode* Find(const std::vector<ReportNode>& nodes, const std::string& prefix) {
    for (const auto& node : nodes) {
        // rfind with start position 0 can match only at the beginning, so this is a starts-with
        // test. Expected lines may therefore be cut short, but a prefix that is too short can hit
        // an earlier line.
        if (node.text.rfind(prefix, 0) == 0) return &node;
        // The whole subtree is searched before the next sibling, and the first hit wins. The
        // pointer leads into the caller's tree, which must stay alive while it is used.
        if (const auto* below = Find(node.children, prefix)) return below;
    }
    return nullptr;
}

// Takes one level only, without the children, so a comparison checks the order and number of
// siblings exactly, where Find accepts extra lines.
std::vector<std::string> Texts(const std::vector<ReportNode>& nodes) {
    std::vector<std::string> texts;
    for (const auto& node : nodes) texts.push_back(node.text);
    return texts;
}

// The titles are compared as a whole list, so adding, renaming or reordering a page needs a change
// here.
TEST(ReportPages, APeImageHasEveryPageAnythingElseOnlyTheSummary) {
    Fixture pe;
    std::vector<std::string> titles;
    for (const auto& page : ReportPages(pe.Source())) titles.push_back(page.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Summary", "Imports", "Exports", "Resources", "Sections", "Headers",
                                                "Signature"}));

    // Longer than the 64-byte DOS header, so size is not what rules it out. The PE offset field at
    // 0x3C is zero and leads back to the MZ bytes, where no PE signature stands.
    std::vector<std::uint8_t> mz(0x100, 0);
    mz[0] = 'M', mz[1] = 'Z';
    // Built by hand instead of by a failed read, so the message is fixed; the summary must show it
    // after "Error: ".
    Analysis error;
    error.outcome = Outcome::Error;
    error.error = "File not found";
    struct Case {
        const char* what;
        Analysis analysis;
        const char* line;
    } cases[] = {
        {"MZ without PE", AnalyzeImage(ByteView(mz), nullptr), "Not a PE image (MZ without a PE signature)"},
        {"empty", AnalyzeImage(ByteView(std::span<const std::uint8_t>{}), nullptr), "Not a PE image (empty)"},
        {"unreadable", error, "Error: File not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto pages = ReportPages({"f.exe", &c.analysis});
        // An assertion that stops the test, since pages[0] is read next.
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_TRUE(Find(pages[0].tree, c.line));
    }
}

TEST(ReportPages, SummaryHoldsDetectionsHashesEntropyOverlayAndSignature) {
    Fixture f;
    f.analysis.identification = "Sample";
    f.analysis.detections = {{DetectionKind::Compiler, "GCC", "12", {"section .eh_frame", "GCC: (GNU) 12"}},
                             {DetectionKind::Packer, "UPX", "", {}}};
    // Offset 0x800 and size 0x20, shown below as "0x00000800, 32 bytes": the offset in hex, the
    // size in decimal.
    f.analysis.overlay = Overlay{{0x800, 0x20}, ArchiveKind::Zip};
    f.entropy.file = 7.5;
    // One value per section in section order, nullopt where none was measured. 7.91234 has more
    // digits than the report prints and comes out as 7.9123; reasonSection 0 picks this value and
    // the name .text for the packed line.
    f.entropy.sections = {7.91234, std::nullopt};
    f.entropy.packed = true;
    f.entropy.reason = PackedReason::HighEntropySection;
    f.entropy.reasonSection = 0;
    // Sets the first byte only, which must come out as the leading "ab" in lower case, followed by
    // zeros for the other 15 bytes.
    f.hashes.md5[0] = 0xAB;
    f.signature.digestAlgorithm = "sha256";
    f.signature.digestMatches = false;
    f.signature.chain = "not checked";
    ImageDetails details;
    // The group is both marked as asked for and filled in; the import hash inside it feeds the
    // summary's Imphash line.
    details.asked.imports = true;
    details.imports.emplace().hash = "0123abcd";
    f.SetDetails(details);

    const auto summary = Page(ReportPages(f.Source()), PageKind::Summary).tree;
    const auto* detections = Find(summary, "Detections");
    ASSERT_TRUE(detections);
    // The version goes in parentheses after the name; UPX has an empty one, so its line must end
    // without a "()".
    EXPECT_EQ(Texts(detections->children), (std::vector<std::string>{"Compiler: GCC (12)", "Packer: UPX"}));
    EXPECT_EQ(Texts(detections->children[0].children),
              (std::vector<std::string>{"section .eh_frame", "GCC: (GNU) 12"}));
    for (const char* line : {
             "File: C:\\x\\app.exe",
             "Information: Sample",
             "Subsystem: Win32 GUI",
             "Machine: i386 (0x014C)",
             "MD5: ab000000000000000000000000000000",
             "SHA-256: 0000",
             "Imphash: 0123abcd",
             "Entropy: 7.5000 in the file; packed: section 0 (.text) at 7.9123",
             "Overlay: 0x00000800, 32 bytes, zip",
             "Signature: sha256 digest does NOT match the file; chain not checked",
         })
        EXPECT_TRUE(Find(summary, line)) << line;

    // What was not read is not shown as absent.
    const auto plain = Page(ReportPages(Fixture().Source(false)), PageKind::Summary).tree;
    for (const char* line : {"Hashes", "Entropy", "Signature", "Information"}) EXPECT_FALSE(Find(plain, line)) << line;
    // Detections and overlay belong to the analysis, which this source does have, so finding
    // nothing is stated as "none" instead of being left out.
    EXPECT_TRUE(Find(plain, "Detections: none"));
    EXPECT_TRUE(Find(plain, "Overlay: none"));
}

TEST(ReportPages, ImportsByLibraryWithOrdinalsNamedAndDelayLoadAndBoundMarked) {
    Fixture f;
    ImageDetails details;
    details.asked.imports = true;
    auto& imports = details.imports.emplace();
    // A function is given as name, hint, ordinal and address; one with an ordinal has no name.
    // Hint 0x1A2 is printed in decimal as 418. The second field of a library decides the "bound
    // at" mark: 0 gives none, 0xFFFFFFFF is shown as it stands.
    imports.libraries = {{"KERNEL32.dll", 0, {{"GetProcAddress", 0x1A2, std::nullopt, 0x2010}}},
                         {"WS2_32.dll", 0xFFFFFFFF, {{std::nullopt, 0, 115, 0x2020}, {std::nullopt, 0, 999, 0x2024}}}};
    imports.delayed = {{"ole32.dll", 0, {{"CoCreateInstance", 3, std::nullopt, 0x3000}}}};
    imports.bound = {{"WS2_32.dll", 0x12345678, {{"NTDLL.DLL", 0x1}}}};
    imports.notes = {"the table runs past the file"};
    f.SetDetails(details);

    const auto tree = Page(ReportPages(f.Source()), PageKind::Imports).tree;
    // Pins the order of the groups: ordinary libraries, delay-loaded ones, the bound table, then
    // notes. The indices used below depend on it.
    EXPECT_EQ(Texts(tree),
              (std::vector<std::string>{"KERNEL32.dll (1 function)", "WS2_32.dll (2 functions, bound at 0xFFFFFFFF)",
                                        "ole32.dll (1 function, delay-load)", "Bound imports",
                                        "Note: the table runs past the file"}));
    EXPECT_EQ(Texts(tree[0].children), (std::vector<std::string>{"GetProcAddress (hint 418) at 0x00002010"}));
    // Ordinal 115 of WS2_32.dll has a known name, which is added in parentheses; 999 has none and
    // keeps the bare number.
    EXPECT_EQ(Texts(tree[1].children),
              (std::vector<std::string>{"ordinal 115 (WSAStartup) at 0x00002020", "ordinal 999 at 0x00002024"}));
    EXPECT_TRUE(Find(tree[3].children, "forwarder NTDLL.DLL, time stamp 0x00000001"));

    // No details were set on this fixture, so the page says the imports were not read instead of
    // appearing empty, which would suggest an image without imports.
    EXPECT_EQ(Texts(Page(ReportPages(Fixture().Source()), PageKind::Imports).tree),
              std::vector<std::string>{"Imports not read"});
}

TEST(ReportPages, ExportsAsRowsThatSortByEveryColumn) {
    Fixture f;
    ImageDetails details;
    details.asked.exports = true;
    // The numbers after the name are time stamp, ordinal base, function count and name count. The
    // rows are deliberately not in ordinal order, so that table order can be told apart from a
    // sorted one.
    details.exports = ExportTable{"lib.dll",
                                  0,
                                  1,
                                  4,
                                  3,
                                  {{2, "beta", 0x1010, std::nullopt},
                                   {10, "Alpha", 0x1000, std::nullopt},
                                   {3, "gamma", 0x3000, "NTDLL.RtlFoo"},
                                   {1, std::nullopt, 0x1000, std::nullopt}},
                                  {}};
    f.SetDetails(details);
    const auto page = Page(ReportPages(f.Source()), PageKind::Exports);
    EXPECT_EQ(page.caption, "lib.dll: ordinal base 1, 4 functions, 3 names, time stamp 0x00000000");
    ASSERT_TRUE(page.table);
    const auto& table = *page.table;
    EXPECT_EQ(table.rows[2], (std::vector<std::string>{"3", "gamma", "0x00003000", "NTDLL.RtlFoo"}));

    struct Case {
        std::size_t column;
        bool descending;
        std::vector<std::size_t> order;
    } cases[] = {
        {0, false, {3, 0, 2, 1}},                            // 1, 2, 3, 10: numbers, not texts
        {0, true, {1, 2, 0, 3}},  {1, false, {3, 1, 0, 2}},  // the nameless one first, then byte order
        {2, false, {1, 3, 0, 2}},                            // equal RVAs keep table order
        {2, true, {2, 0, 1, 3}},  {3, false, {0, 1, 3, 2}}, {9, false, {0, 1, 2, 3}},  // no such column: table order
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + (c.descending ? " descending" : ""));
        // Descending is not the ascending order reversed. By RVA, rows 1 and 3 both hold 0x1000:
        // ascending gives 1, 3, 0, 2 and descending gives 2, 0, 1, 3, with 1 still ahead of 3. A
        // reversal would put 3 first and break the stable order.
        EXPECT_EQ(SortedRows(table, c.column, c.descending), c.order);
    }

    // Hex beyond 32 bits and hex without a prefix, as the section rows have them.
    const ReportTable wide{{{"A", ColumnOrder::Hex}}, {{"0x0000000140000000"}, {"0xFFFFFFFF"}, {"00001000"}}};
    // 0x1000 < 0xFFFFFFFF < 0x140000000. Cutting the first cell to 32 bits would make it
    // 0x40000000 and move it before 0xFFFFFFFF.
    EXPECT_EQ(SortedRows(wide, 0, false), (std::vector<std::size_t>{2, 1, 0}));
}

TEST(ReportPages, ResourcesByTypeNameAndLanguageWithVersionStringsAndManifest) {
    Fixture f;
    ImageDetails details;
    details.asked.resources = true;
    auto& resources = details.resources.emplace();
    const auto id = [](std::uint32_t number) { return ResourceName{number, std::nullopt}; };
    const auto named = [](const char* text) {
        ResourceName name;
        name.text = text;
        return name;
    };
    // Name and language are optional because a resource tree may end before those levels; the PNG
    // entry below has no language.
    const auto entry = [](ResourceName type, std::optional<ResourceName> name, std::optional<ResourceName> language,
                          std::uint32_t rva, std::uint32_t size, std::uint32_t codePage) {
        ResourceEntry e;
        e.type = std::move(type);
        e.name = std::move(name);
        e.language = std::move(language);
        e.dataRva = rva;
        e.size = size;
        e.codePage = codePage;
        return e;
    };
    // Three icons under two names: #2 occurs in two languages and must become one node with two
    // lines. The languages stand as 1033 then 1031, so the expected order is that of the entries,
    // not a numeric one.
    resources.entries.push_back(entry(id(3), id(1), id(1033), 0x5000, 744, 0));
    resources.entries.push_back(entry(id(3), id(2), id(1033), 0x5300, 296, 0));
    resources.entries.push_back(entry(id(3), id(2), id(1031), 0x5400, 300, 1252));
    resources.entries.push_back(entry(named("PNG"), named("LOGO"), std::nullopt, 0x6000, 10, 0));
    resources.entries.push_back(entry(id(24), id(1), id(0), 0x7000, 381, 0));
    // Has CRLF line ends and a blank line. The page must split it into three lines, dropping the
    // blank one and leaving no carriage return behind.
    resources.manifest = "<?xml version=\"1.0\"?>\r\n<assembly>\r\n\r\n</assembly>";
    auto& version = details.version.emplace();
    // Each 32-bit half packs two 16-bit numbers, high word first: 0x00010002 gives 1.2 and
    // 0x00030004 gives 3.4, together 1.2.3.4.
    version.fixed = FixedFileInfo{.fileVersionMs = 0x00010002, .fileVersionLs = 0x00030004};
    version.tables = {{"040904B0", {{"CompanyName", "Quarnel Test"}, {"FileDescription", "Caf\xC3\xA9"}}}};
    f.SetDetails(details);

    const auto tree = Page(ReportPages(f.Source()), PageKind::Resources).tree;
    // Types appear in the order their first entry does, with the decoded version and manifest
    // after them, although the manifest is also counted as a resource entry.
    EXPECT_EQ(Texts(tree), (std::vector<std::string>{"ICON (3 entries)", "PNG (1 entry)", "MANIFEST (1 entry)",
                                                     "Version information", "Manifest"}));
    EXPECT_EQ(Texts(tree[0].children), (std::vector<std::string>{"#1", "#2"}));
    EXPECT_EQ(Texts(tree[0].children[1].children),
              (std::vector<std::string>{"language 1033: 296 bytes, code page 0, RVA 0x00005300",
                                        "language 1031: 300 bytes, code page 1252, RVA 0x00005400"}));
    EXPECT_EQ(Texts(tree[1].children), std::vector<std::string>{"LOGO"});
    // Without a language the line starts directly with the size, with no placeholder.
    EXPECT_EQ(Texts(tree[1].children[0].children), std::vector<std::string>{"10 bytes, code page 0, RVA 0x00006000"});
    EXPECT_TRUE(Find(tree[3].children, "File version: 1.2.3.4"));
    EXPECT_TRUE(Find(tree[3].children, "FileDescription: Caf\xC3\xA9"));
    EXPECT_EQ(Texts(tree[4].children),
              (std::vector<std::string>{"<?xml version=\"1.0\"?>", "<assembly>", "</assembly>"}));
}

TEST(ReportPages, SectionsWithEntropyAndDecodedFlags) {
    Fixture f;
    f.entropy.sections = {6.25, std::nullopt};
    const auto page = Page(ReportPages(f.Source()), PageKind::Sections);
    EXPECT_EQ(page.caption, "2 sections of 2 in the header");
    ASSERT_TRUE(page.table);
    // The flags 0x60000020 break down into 0x20 for code, 0x20000000 for execute and 0x40000000
    // for read, which the last cell spells out in that order.
    EXPECT_EQ(page.table->rows[0], (std::vector<std::string>{".text", "00001000", "00000200", "00000400", "00000200",
                                                             "60000020", "6.2500", "code, execute, read"}));
    // A section without a measured entropy gets an empty cell, not a zero, which would read as a
    // real value. The row keeps its cell count, so the flags stay in column 7.
    EXPECT_EQ(page.table->rows[1][6], "");
    EXPECT_EQ(page.table->rows[1][7], "initialized data, read, write");
}

TEST(ReportPages, HeadersNameRichToolsPdbCallbacksRuntimeAndGuard) {
    Fixture f;
    ImageDetails details = {};
    details.asked = DetailGroups::All();
    auto& debug = details.debug.emplace();
    CodeViewInfo cv{"RSDS", {}, 0, 3, "C:\\build\\app.pdb"};
    // The entry has both an RVA, 0x3000, and a file offset, 0x1800; the expected line shows the
    // file offset. Size 0x40 is printed as 64 bytes.
    debug.entries = {{kDebugTypeCodeView, 0x60000000, 0, 0, 0x40, 0x3000, 0x1800, cv}};
    // One address fits in 32 bits and the other does not: the first is expected with eight hex
    // digits, the second with sixteen.
    details.tls = TlsDirectory{.callbacks = {0x401000, 0x140001000}};
    details.clr = ClrHeader{.majorRuntimeVersion = 2,
                            .minorRuntimeVersion = 5,
                            .flags = kClrIlOnly | kClr32BitRequired,
                            .metadataVersion = "v4.0.30319"};
    // The stored and computed checksums agree and the header is marked valid. Product 0xFFFF
    // covers an id without a known name, and its count of 1 covers the singular "object".
    details.rich = RichHeader{0x80, 0x1234, 0x1234, true, {{0x0083, 30729, 12}, {0xFFFF, 1, 1}}, "feed"};
    // In the 32-bit layout the cookie occupies offsets 60 to 63 and the SE handler table field
    // starts at 64, so a size of 64 ends right before it.
    details.loadConfig = LoadConfig{.size = 64, .securityCookie = 0x403000, .guardFlags = kGuardCfInstrumented};
    f.SetDetails(details);

    const auto tree = Page(ReportPages(f.Source()), PageKind::Headers).tree;
    for (const char* line : {
             "codeview, time stamp 0x60000000, 64 bytes at 0x00001800",
             "PDB: C:\\build\\app.pdb",
             "Age: 3",
             "Callback 0x00401000",
             "Callback 0x0000000140001000",
             "Runtime: 2.5",
             "Metadata version: v4.0.30319",
             "Flags: 0x00000003 (IL only, 32-bit required)",
             "Rich header at 0x00000080, checksum 0x00001234 (valid)",
             "product 0x0083 build 30729, 12 objects: C compiler, Visual Studio 2008 SP1",
             "product 0xFFFF build 1, 1 object: unknown product",
             "Security cookie: 0x00403000",
             "Guard flags: 0x00000100 (instrumented)",
         })
        EXPECT_TRUE(Find(tree, line)) << line;
    EXPECT_FALSE(Find(tree, "SE handler table"));  // beyond the structure's stated size
}

TEST(ReportPages, SignatureSignerDigestsAndVerdicts) {
    Fixture f;
    auto& s = f.signature;
    s.tableOffset = 0x1000;
    s.tableSize = 0x800;
    s.entries = {{0x1000, 0x7F8, kWinCertRevision2, kWinCertTypePkcsSignedData}};
    s.signer =
        Signer{"CN=Test Signer", "CN=Test CA", "0a1b", "sha256", "2023-01-29T17:40:29Z", SigningTimeSource::Timestamp};
    s.digestAlgorithm = "sha256";
    // Two bytes are enough to check the hex output. The digests and digestMatches are set
    // separately here, so keep them consistent when changing either.
    s.signedDigest = {0xAA, 0xBB};
    s.computedDigest = {0xAA, 0xBB};
    s.digestMatches = true;
    s.chain = "untrusted: a certificate chain could not be built to a trusted root (0x800B010A)";
    const auto tree = Page(ReportPages(f.Source()), PageKind::Signature).tree;
    for (const char* line : {
             "Certificate table at 0x00001000, 2048 bytes",
             "at 0x00001000: 2040 bytes, revision 0x0200, type 0x0002 (PKCS#7 SignedData)",
             "Subject: CN=Test Signer",
             "Signing time: 2023-01-29T17:40:29Z (timestamp)",
             "Signed digest (sha256): aabb",
             "Computed digest: aabb",
             "Digest: sha256 digest matches the file",
             "Chain: untrusted: a certificate chain could not be built",
         })
        EXPECT_TRUE(Find(tree, line)) << line;

    // The source does point at a list here, but an empty one, which must add no signature lines.
    EXPECT_FALSE(Find(tree, "Signature 1:"));  // no list where the record holds none

    // Every signature, each with its signer, who vouched for its time, its chain and certificates.
    ImageSignature first;
    // The signer carries no time of its own; the time in the Timestamp line comes from
    // timestampSigner below.
    first.signer = Signer{"CN=Old Signer", "CN=Test CA", "01", "sha1", std::nullopt, std::nullopt};
    first.timestampSigner =
        Signer{"CN=Test TSA", "CN=TSA CA", "02", "sha256", "2023-11-14T22:13:20Z", SigningTimeSource::Timestamp};
    first.chain = ChainStatus::UntrustedRoot;
    first.digestAlgorithm = "sha1";
    first.digestMatches = true;
    Certificate certificate;
    certificate.info = {"CN=Old Signer", "CN=Test CA", "01", "2023-01-01T00:00:00Z", "2024-01-01T00:00:00Z", {}};
    certificate.sha1 = {0x12, 0x34};
    certificate.sha256 = {0x56};
    first.certificates = {certificate};
    ImageSignature nested;
    // A zero-based index into the signature list, while the report counts from one: 0 is shown as
    // "nested in signature 1".
    nested.nestedIn = 0;
    nested.signer = Signer{"CN=New Signer", "CN=Test CA", "03", "sha256", std::nullopt, std::nullopt};
    // The time source picks the label, "Countersignature" here against "Timestamp" for the first
    // signature.
    nested.timestampSigner =
        Signer{"", "CN=Counter CA", "04", "sha1", "2020-02-02T02:02:02Z", SigningTimeSource::CounterSignature};
    nested.digestAlgorithm = "sha256";
    nested.digestMatches = false;
    nested.notes = {"the signature has more than one signer; the first is shown"};
    // Stores copies, so both signatures have to be complete by now. The page is then built anew,
    // since the earlier tree does not change with the fixture.
    f.signatures = {first, nested};
    const auto every = Page(ReportPages(f.Source()), PageKind::Signature).tree;
    const auto* list = Find(every, "2 signatures");
    ASSERT_TRUE(list);
    EXPECT_EQ(Texts(list->children),
              (std::vector<std::string>{
                  "Signature 1: entry 0: sha1 digest matches the file",
                  "Signature 2: entry 0, nested in signature 1: sha256 digest does NOT match the file",
              }));
    EXPECT_EQ(Texts(list->children[0].children), (std::vector<std::string>{
                                                     "Signer: CN=Old Signer",
                                                     "Timestamp: CN=Test TSA at 2023-11-14T22:13:20Z",
                                                     "Signer's chain: untrusted root",
                                                     "Certificates (1)",
                                                 }));
    EXPECT_TRUE(Find(list->children[0].children, "Valid: 2023-01-01T00:00:00Z to 2024-01-01T00:00:00Z"));
    EXPECT_TRUE(Find(list->children[0].children, "SHA-1: 1234"));
    EXPECT_TRUE(Find(list->children[0].children, "Serial number: 02"));  // the authority's
    // A countersigner whose certificate the signature lacks is named by its issuer.
    EXPECT_EQ(Texts(list->children[1].children), (std::vector<std::string>{
                                                     "Signer: CN=New Signer",
                                                     "Countersignature: CN=Counter CA at 2020-02-02T02:02:02Z",
                                                     "Signer's chain: not checked",
                                                     "Certificates (0)",
                                                     "Note: the signature has more than one signer; the first is shown",
                                                 }));

    // Only the signature pointer is cleared and signatureChecked stays true. Together they mean
    // that the image was checked and is unsigned, unlike a source where no check was made.
    auto unsigned_ = f.Source();
    unsigned_.signature = nullptr;
    EXPECT_EQ(Texts(Page(ReportPages(unsigned_), PageKind::Signature).tree),
              std::vector<std::string>{"Not signed: the security directory is empty"});
}

// The cases show decoding first and escaping second: a control character is escaped by its code
// whichever way it was encoded. The byte 85 and the pair C2 85 both give the text \x85, so the
// original bytes can't be recovered from the output. The case with a zero byte passes an explicit
// length, without which the string would end at "a".
TEST(ReportPages, ReportTextKeepsUtf8ReadsOtherBytesAsLatin1AndEscapesControls) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},  // valid UTF-8 stays
        {"Caf\xE9", "Caf\xC3\xA9"},      // Latin-1 é
        {"a\tb\nc", "a\\x09b\\x0Ac"},
        {"\x7F", "\\x7F"},
        {"\x85x\xE9", "\\x85x\xC3\xA9"},            // a C1 control among Latin-1
        {"\xC2\x85", "\\x85"},                      // the same control in UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\\x80"},  // a surrogate is no UTF-8: Latin-1, its C1 byte escaped
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReportText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace core
