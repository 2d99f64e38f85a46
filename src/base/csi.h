// The parameters of one control sequence, parsed once and read by every
// handler through csi_arg. Each emulation fills them its own way; both keep
// a missing field as CSI_ARG_MISSING, so a default is one token at the use.
#pragma once

#include <climits>
#include <cstdint>

namespace cellshot {

// Fields kept per sequence; the rest are dropped. 128 holds every field of
// the classic emulation's 127 parameter bytes.
constexpr int CSI_ARGS_MAX = 128;
constexpr int32_t CSI_ARG_MISSING = -1;
constexpr int32_t CSI_ARG_LIMIT = INT32_MAX;  // values saturate here

// Flags of one field.
enum : uint8_t {
    CSI_ARG_SUB = 1 << 0,      // a ':' came before it: a sub-parameter of the field before
    CSI_ARG_PARTIAL = 1 << 1,  // classic only: bytes other than digits follow its leading digits,
                               // or it has none (its value is then 0)
};

struct CsiArgs {
    int32_t value[CSI_ARGS_MAX];  // 0 to CSI_ARG_LIMIT, or CSI_ARG_MISSING for an empty field
    uint8_t flags[CSI_ARGS_MAX];
    int count;
};

// Field i, or def when it is missing or absent.
constexpr int32_t csi_arg(const CsiArgs &args, int i, int32_t def)
{
    return i < args.count && args.value[i] != CSI_ARG_MISSING ? args.value[i] : def;
}

// A count: missing, absent and 0 all mean 1.
constexpr int32_t csi_count(const CsiArgs &args, int i)
{
    const int32_t n = csi_arg(args, i, 1);
    return n < 1 ? 1 : n;
}

}  // namespace cellshot
