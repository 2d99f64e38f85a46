// The vector registers' state after a call into a library built for AVX.
//
// A library whose AVX2 code returns without `vzeroupper` (Debian's ISA-L
// 2.30 does, from deflate and its checksums) leaves the upper halves of the
// ymm registers in use, and every legacy-encoded SSE instruction run after
// it, ours and the compiler's own vectorised loops alike, then pays for
// merging them: about 4x slower here. Clearing them costs one instruction.
#pragma once

namespace cellshot {

// Marks the ymm registers' upper halves clear (after any call into such a
// library); nothing on a CPU without AVX, where they cannot be in use.
inline void vector_state_clear_upper()
{
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx")) __asm__ volatile("vzeroupper");
#endif
}

}  // namespace cellshot
