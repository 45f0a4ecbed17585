// FLINT 2.9's FFT squares a number as it multiplies two: each point of the
// transform is multiplied by itself through GMP's mpn_mul_n, which has no
// squaring of its own, though GMP's mpn_sqr is much faster.
// The engine defines mpn_mul_n for the whole process: a call with one
// operand twice goes to mpn_sqr, any other to GMP's own, with the same
// limbs either way. FLINT's calls reach it where the executable exports it
// (CMakeLists.txt asks it of every executable that links the engine).
#pragma once

// Whether FLINT's calls to mpn_mul_n reach the engine's definition, so that
// its squares take mpn_sqr: they beat GMP's own squares on one thread then,
// and lose to them otherwise. Safe from any thread; the first call looks
// both functions up, and waits while another thread loads a library.
bool flint_squares_by_sqr();
