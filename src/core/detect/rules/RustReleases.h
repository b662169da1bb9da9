#pragma once

#include <string_view>

namespace core::rules {

// The compiler's commit that official Rust builds write into their panic paths
// ("/rustc/<commit>/library/..."), and the release it is. Only commits checked against a file
// that says both: the "rustc version 1.81.0 (eeb90cda1 2024-09-04)" text in the ELF ".comment"
// of the Linux build that a project's CI made with the same compiler as its Windows build
// (bench/real-world-corpus.sh pairs them), or `rustc -vV` of an installed toolchain.
struct RustRelease {
    std::string_view commit;
    std::string_view version;
};
inline constexpr RustRelease kRustReleases[] = {
    {"2bbb6198933abf193c0ef1d18d9d70f99eed59ba", "1.75.0-nightly"},  // @rollup/rollup 4.9.0, 2023-10-04
    {"1bb6553b967b69eed9ed8147e78b4f65cfc48e11", "1.75.0-nightly"},  // @swc/core 1.3.100, 2023-11-03
    {"07dca489ac2d933c78d3c5158e3f43beefeb02ce", "1.76.0"},          // @sentry/cli 2.30.0
    {"ccfcd950b333fed046275dd8d54fe736ca498aa7", "1.79.0-nightly"},  // @swc/core 1.7.0, 2024-04-15
    {"6f3df08aadf71e8d4bf7e49f5dc10dfa6f254cb4", "1.80.0-nightly"},  // turbo 2.0.0, 2024-05-30
    {"eeb90cda1969383f56a2637cbd3037bdf598841c", "1.81.0"},          // @biomejs/cli 1.9.4
    {"4d91de4e48198da2e33413efdcd9cd2cc0c46688", "1.85.0"},          // @tailwindcss/oxide 4.1.0
    {"b56aaec52bc0fa35591a872fb4aac81f606e265c", "1.90.0-nightly"},  // @rollup/rollup 4.67.4, 2025-07-24
    {"59807616e1fa2540724bfbac14d7976d7e4a3860", "1.95.0"},          // rustup's stable, rustc -vV
};

}  // namespace core::rules
