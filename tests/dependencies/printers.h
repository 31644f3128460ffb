// Readable test failure output for the dependency records: gtest would otherwise print their bytes.
// Plain functions; safe anywhere.
#pragma once

#include "core/src/service/dependencies.h"

#include <ostream>

namespace velkyn::core {

inline void PrintTo(const AddonRef& ref, std::ostream* out) {
    *out << ref.name << " (#" << ref.id << ")";
}
inline void PrintTo(const DependencyEntry::Installed& state, std::ostream* out) {
    *out << "Installed ";
    PrintTo(state.addon, out);
}
inline void PrintTo(const DependencyEntry::SatisfiedBy& state, std::ostream* out) {
    *out << "SatisfiedBy ";
    PrintTo(state.addon, out);
}
inline void PrintTo(const DependencyEntry::Ignored&, std::ostream* out) {
    *out << "Ignored";
}
inline void PrintTo(const DependencyEntry::Missing& state, std::ostream* out) {
    *out << "Missing [";
    for (const auto& candidate : state.candidates) {
        *out << " ";
        PrintTo(candidate, out);
    }
    *out << " ]";
}

} // namespace velkyn::core
