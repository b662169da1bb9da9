#include "python/engine/ImageObject.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "record/FileReader.h"
#include "record/Text.h"
#include "core/bytes/ImageReader.h"
#include "core/headers/FileLayout.h"
#include "core/headers/ImageChecksum.h"
#include "core/headers/PeImage.h"
#include "python/engine/AsciiCharacters.h"
#include "python/engine/TextFinder.h"

namespace python {

namespace py = pybind11;

namespace {

// What the image does not have: raised as quarnel.ImageError.
class ImageFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string Hex(std::uint64_t value) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    return "0x" + std::string(digits, end);
}

// Python's error, raised where the C API failed (out of memory, say).
PyObject* Checked(PyObject* value) {
    if (!value) throw py::error_already_set();
    return value;
}

// The bytes an Image reads: an open regular file, read at offsets as quarnel-cli reads files
// (a mapping would end the process with SIGBUS when another program shortens the file; a read
// says so), or a Python buffer held pinned. Reads are serialised: the file reader is one
// analysis's. Released with the GIL held (the pinned buffer goes back to Python).
class ImageBytes final : public core::FileSource {
public:
    explicit ImageBytes(const record::NativeName& name) : file_(std::make_unique<record::FileReader>(name)) {}
    explicit ImageBytes(const py::buffer& data) : pinned_(data.request()) {
        if (pinned_->ndim > 1 && !PyBuffer_IsContiguous(pinned_->view(), 'C'))
            throw py::value_error("the bytes must be contiguous");
        memory_.emplace(core::ByteView(std::span(static_cast<const std::uint8_t*>(pinned_->ptr),
                                                 static_cast<std::size_t>(pinned_->size * pinned_->itemsize))));
    }

    std::uint64_t Size() const override { return file_ ? file_->Size() : memory_->Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (memory_) return memory_->ReadAt(offset, out);
        std::lock_guard lock(mutex_);
        return file_->ReadAt(offset, out);
    }

private:
    std::unique_ptr<record::FileReader> file_;
    std::optional<py::buffer_info> pinned_;
    std::optional<core::MemorySource> memory_;
    mutable std::mutex mutex_;
};

// What an open image knows, read once when it is opened; shared with the calls that run with
// the GIL released, so that a close() meanwhile frees nothing under them.
struct OpenImage {
    std::shared_ptr<ImageBytes> bytes;
    std::string name;
    std::optional<core::PeImage> image;  // every "MZ" file
    // The sections' raw data as their headers state it, and their indices by where it starts.
    std::vector<core::FileRange> raw;
    std::vector<std::uint32_t> byStart;
    // The loader's mapping of RVAs, for PE images; used with the GIL held only (its look-ups
    // remember their last answers).
    std::unique_ptr<core::ImageReader> reader;

    const core::PeImage& Pe() const {
        if (!image || !image->IsPe()) throw ImageFault(name + " is no PE image");
        return *image;
    }

    // The section whose raw data holds the file offset: of overlapping ones, that which starts
    // nearest before it (a few looked at, whatever the count of sections).
    std::optional<std::size_t> SectionAt(std::uint64_t offset) const {
        auto it = std::upper_bound(byStart.begin(), byStart.end(), offset,
                                   [&](std::uint64_t value, std::uint32_t k) { return value < raw[k].offset; });
        for (int tries = 0; it != byStart.begin() && tries < 8; ++tries) {
            const auto k = *--it;
            if (offset - raw[k].offset < raw[k].size) return k;
        }
        return std::nullopt;
    }
};

// Bytes of the image from `offset`, exactly `count` of them, as a new bytes object; the GIL
// released for long reads.
py::bytes ReadBytes(const ImageBytes& bytes, std::uint64_t offset, std::uint64_t count) {
    if (offset > bytes.Size() || count > bytes.Size() - offset)
        throw ImageFault(Hex(count) + " bytes at file offset " + Hex(offset) + " pass the end of the file (" +
                         Hex(bytes.Size()) + " bytes)");
    auto object =
        py::reinterpret_steal<py::bytes>(Checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count))));
    const std::span out(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(object.ptr())),
                        static_cast<std::size_t>(count));
    std::size_t got = 0;
    if (count >= (std::uint64_t{1} << 20)) {
        py::gil_scoped_release released;  // the object is nobody else's yet
        got = bytes.ReadAt(offset, out);
    } else {
        got = bytes.ReadAt(offset, out);
    }
    if (got != count) throw record::FileError(record::kFileChanged);
    return object;
}

// The texts' type: a named tuple made in C, so that a list of a million costs little more
// than the tuples themselves.
PyTypeObject* StringType() {
    static PyStructSequence_Field fields[] = {
        {"offset", "where the text starts in the file"},
        {"section", "the name of the section whose raw data holds it, or None"},
        {"encoding", "'ascii' or 'utf-16le'"},
        {"text", "the text"},
        {nullptr, nullptr},
    };
    static PyStructSequence_Desc description = {
        "quarnel.String", "A text found in an image: offset, section, encoding, text.", fields, 4};
    static PyTypeObject* type =
        reinterpret_cast<PyTypeObject*>(Checked(reinterpret_cast<PyObject*>(PyStructSequence_NewType(&description))));
    return type;
}

PyObject* AsciiText(std::string_view text) {
    PyObject* object = Checked(PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127));
    std::copy(text.begin(), text.end(), AsciiCharacters(object));
    return object;
}

py::str SectionName(const core::SectionHeader& section) { return py::str(record::EightBitToUtf8(section.name)); }

class Image {
public:
    Image(std::shared_ptr<ImageBytes> bytes, std::string name, ImageAnalyzer analyzer)
        : analyzer_(std::move(analyzer)) {
        auto open = std::make_shared<OpenImage>();
        open->bytes = std::move(bytes);
        open->name = std::move(name);
        {
            py::gil_scoped_release released;
            open->image = core::ReadPeImage(*open->bytes);
        }
        if (open->image && open->image->IsPe()) {
            const auto& sections = open->image->sections;
            for (const auto& section : sections)
                open->raw.push_back(core::SectionRawRange(section, open->bytes->Size()));
            open->byStart.resize(sections.size());
            for (std::uint32_t k = 0; k < open->byStart.size(); ++k) open->byStart[k] = k;
            std::stable_sort(open->byStart.begin(), open->byStart.end(), [&](std::uint32_t a, std::uint32_t b) {
                return open->raw[a].offset < open->raw[b].offset;
            });
            open->reader = std::make_unique<core::ImageReader>(*open->bytes, *open->image);
        }
        open_ = std::move(open);
    }

    void Close() { open_.reset(); }
    bool Closed() const { return !open_; }
    std::uint64_t Size() const { return Open().bytes->Size(); }
    bool IsPe() const { return Open().image && Open().image->IsPe(); }

    py::dict Record(py::handle options) const {
        const auto open = Held();
        return analyzer_(options)(*open->bytes, open->name);
    }

    py::list SectionNames() const {
        py::list names;
        for (const auto& section : Open().Pe().sections) names.append(SectionName(section));
        return names;
    }

    py::bytes SectionData(std::size_t index) const {
        const auto open = Held();
        const auto& sections = open->Pe().sections;
        if (index >= sections.size())
            throw ImageFault("no section " + std::to_string(index) + ": the image has " +
                             std::to_string(sections.size()));
        return ReadBytes(*open->bytes, open->raw[index].offset, open->raw[index].size);
    }

    py::object Overlay() const {
        const auto open = Held();
        const auto overlay = core::FindOverlay(*open->bytes, open->Pe());
        if (!overlay) return py::none();
        return ReadBytes(*open->bytes, overlay->range.offset, overlay->range.size);
    }

    py::bytes Read(std::uint64_t offset, std::uint64_t count) const {
        const auto open = Held();
        return ReadBytes(*open->bytes, offset, count);
    }

    py::bytes ReadRva(std::uint32_t rva, std::uint64_t count) const {
        const auto open = Held();
        const auto place = Locate(*open, rva);
        if (count > place.available)
            throw ImageFault("only " + Hex(place.available) + " of the " + Hex(count) + " bytes at RVA " + Hex(rva) +
                             " lie in the file");
        return ReadBytes(*open->bytes, place.offset, count);
    }

    std::uint64_t RvaToOffset(std::uint32_t rva) const {
        const auto open = Held();
        const auto place = Locate(*open, rva);
        if (place.available == 0)
            throw ImageFault("RVA " + Hex(rva) + " lies in its section's memory beyond the raw data the file holds");
        return place.offset;
    }

    // The RVA the loader maps the file offset to: the first section (in table order) whose
    // mapped raw data holds it and maps that RVA back to it, else the headers.
    std::uint32_t OffsetToRva(std::uint64_t offset) const {
        const auto open = Held();
        const auto& image = open->Pe();
        const auto mapsBack = [&](std::uint64_t rva) {
            if (rva > 0xFFFFFFFFu) return false;
            const auto place = open->reader->Locate(static_cast<std::uint32_t>(rva));
            return place && place->offset == offset && place->available > 0;
        };
        for (const auto& section : image.sections) {
            const std::uint64_t start = core::LoaderRawPointer(section.pointerToRawData, image.headers.fileAlignment);
            if (offset < start || offset - start >= section.sizeOfRawData) continue;
            const std::uint64_t rva = std::uint64_t{section.virtualAddress} + (offset - start);
            if (mapsBack(rva)) return static_cast<std::uint32_t>(rva);
        }
        if (mapsBack(offset)) return static_cast<std::uint32_t>(offset);
        throw ImageFault("file offset " + Hex(offset) + " lies in no section's mapped raw data nor in the headers");
    }

    py::list Strings(std::size_t minLength, bool ascii, bool utf16) const {
        const auto open = Held();
        TextFinder finder(minLength, ascii, utf16);
        std::size_t count = 0;
        {
            py::gil_scoped_release released;
            // Kept for the thread's life: a fresh megabyte for each call would cost the system
            // its pages again.
            constexpr std::size_t kPiece = 1 << 20;
            thread_local std::vector<std::uint8_t> piece(kPiece);
            for (std::uint64_t at = 0; at < open->bytes->Size();) {
                const std::size_t got = open->bytes->ReadAt(at, piece);
                if (got == 0) throw record::FileError(record::kFileChanged);
                finder.Feed(core::ByteView(std::span<const std::uint8_t>(piece.data(), got)), at);
                at += got;
            }
            count = finder.Finish();
        }
        PyTypeObject* type = StringType();
        const py::str encodings[] = {py::str("ascii"), py::str("utf-16le")};
        std::vector<py::object> names;  // made once per section that holds a text
        if (open->image && open->image->IsPe()) names.resize(open->image->sections.size());
        py::list list(count);
        Py_ssize_t i = 0;
        finder.InOrder([&](const FoundText& text) {
            py::object section = py::none();
            if (const auto k = names.empty() ? std::nullopt : open->SectionAt(text.offset)) {
                if (!names[*k]) names[*k] = SectionName(open->image->sections[*k]);
                section = names[*k];
            }
            PyObject* item = Checked(PyStructSequence_New(type));
            PyStructSequence_SET_ITEM(item, 0, Checked(PyLong_FromUnsignedLongLong(text.offset)));
            PyStructSequence_SET_ITEM(item, 1, section.release().ptr());
            PyStructSequence_SET_ITEM(item, 2, py::object(encodings[static_cast<int>(text.encoding)]).release().ptr());
            PyStructSequence_SET_ITEM(item, 3, AsciiText(finder.Text(text)));
            // Numbers and texts only: no cycle can pass through it, so the collector need
            // not look at it (as it stops looking at such tuples).
            PyObject_GC_UnTrack(item);
            PyList_SET_ITEM(list.ptr(), i++, item);
        });
        return list;
    }

    // The header's CheckSum and the one computed from the file.
    py::tuple Checksum() const {
        const auto open = Held();
        const auto& image = open->Pe();
        std::uint32_t computed = 0;
        {
            py::gil_scoped_release released;
            computed = core::ImageChecksum(*open->bytes, core::CheckSumOffset(image));
        }
        return py::make_tuple(image.headers.checkSum, computed);
    }

private:
    const OpenImage& Open() const {
        if (!open_) throw ImageFault("the image is closed");
        return *open_;
    }
    std::shared_ptr<const OpenImage> Held() const {
        Open();
        return open_;
    }
    static core::FilePlace Locate(const OpenImage& open, std::uint32_t rva) {
        open.Pe();
        const auto place = open.reader->Locate(rva);
        if (!place) throw ImageFault("RVA " + Hex(rva) + " lies in no section and past the headers");
        return *place;
    }

    ImageAnalyzer analyzer_;
    std::shared_ptr<const OpenImage> open_;
};

}  // namespace

void RegisterImage(py::module_& module, ImageAnalyzer analyzer) {
    static auto* imageError = new py::exception<ImageFault>(module, "ImageError", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const ImageFault& e) {
            (*imageError)(e.what());
        }
    });
    module.attr("String") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(StringType()));

    py::class_<Image>(module, "Image")
        .def_property_readonly("closed", &Image::Closed)
        .def_property_readonly("size", &Image::Size)
        .def_property_readonly("is_pe", &Image::IsPe)
        .def("close", &Image::Close)
        .def("record", &Image::Record, py::arg("options"))
        .def("section_names", &Image::SectionNames)
        .def("section_data", &Image::SectionData, py::arg("index"))
        .def("overlay", &Image::Overlay)
        .def("read", &Image::Read, py::arg("offset"), py::arg("size"))
        .def("read_rva", &Image::ReadRva, py::arg("rva"), py::arg("size"))
        .def("rva_to_offset", &Image::RvaToOffset, py::arg("rva"))
        .def("offset_to_rva", &Image::OffsetToRva, py::arg("offset"))
        .def("strings", &Image::Strings, py::arg("min_length"), py::arg("ascii"), py::arg("utf16"))
        .def("checksum", &Image::Checksum);

    module.def(
        "open_image",
        [analyzer](const py::bytes& path) {
            const auto name = static_cast<std::string>(path);
            std::shared_ptr<ImageBytes> bytes;
            {
                py::gil_scoped_release released;
                bytes = std::make_shared<ImageBytes>(name);
            }
            return std::make_unique<Image>(std::move(bytes), record::NameText(name), analyzer);
        },
        py::arg("path"));
    module.def(
        "image_of_bytes",
        [analyzer](const py::buffer& data, const std::string& name) {
            return std::make_unique<Image>(std::make_shared<ImageBytes>(data), name, analyzer);
        },
        py::arg("data"), py::arg("name"));
}

}  // namespace python
