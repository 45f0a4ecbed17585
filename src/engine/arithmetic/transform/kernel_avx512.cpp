// The kernel for AVX-512F; this file alone is compiled for it.
#include "engine/arithmetic/transform/vector_avx512.h"

#include "engine/arithmetic/transform/kernel_body.h"
#include "engine/base/tuning.h"

const TransformKernel avx512_kernel = make_kernel<Vector8>("avx512", avx512_transform_threshold_limbs);
