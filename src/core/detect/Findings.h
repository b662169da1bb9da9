#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/detect/Detection.h"

namespace core {

// The detections gathered so far: one per kind and name, each piece of evidence added to it.
class Findings {
public:
    Findings() { list_.reserve(4); }
    // Adds the evidence to the detection of this kind and name, made if it is new; a version
    // fills an empty one.
    Detection& Add(DetectionKind kind, std::string_view name, std::string version, std::string evidence);
    // Puts `d` first among those of its kind: the language of the program's own code before
    // the compilers of the runtime's objects beside it.
    void First(const Detection& d);
    bool Has(DetectionKind kind) const;
    // Strongest first: what wraps the program (packer, protector, installer) before what built it.
    std::vector<Detection> Take();

private:
    std::vector<Detection> list_;
};

}  // namespace core
