// The kernel for AVX-512F; this file alone is compiled for it.
#include "engine/transform/vector_avx512.h"

#include "engine/transform/kernel_body.h"

const TransformKernel avx512_kernel = make_kernel<Vector8>("avx512");
