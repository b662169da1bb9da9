#pragma once

// The engine of quarnel.Image: one file (or buffer) held open for reads of its bytes by RVA,
// file offset, section, overlay and resource, its texts, its checksum, and its record.

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

#include "core/bytes/FileSource.h"

namespace python {

// The record of an image's bytes under one call's options, as quarnel.analyze gives it for a
// file; called with the GIL held, it releases the GIL while it analyses.
using ImageAnalysis = std::function<pybind11::dict(const core::FileSource& file, const std::string& name)>;
// The analysis for the module's Options object `options`; called with the GIL held.
using ImageAnalyzer = std::function<ImageAnalysis(pybind11::handle options)>;

// Adds to the module ImageError (a ValueError: an RVA, offset, section or resource the image
// does not have), the String type of the texts found, and open_image and image_of_bytes,
// which make the engine's Image objects.
void RegisterImage(pybind11::module_& module, ImageAnalyzer analyzer);

}  // namespace python
