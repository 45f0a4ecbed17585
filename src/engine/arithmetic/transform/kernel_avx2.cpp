// The kernel for AVX2 with FMA; this file alone is compiled for them.
#include "engine/arithmetic/transform/vector_avx2.h"

#include "engine/arithmetic/transform/kernel_body.h"
#include "engine/base/tuning.h"

const TransformKernel avx2_kernel = make_kernel<Vector4>("avx2", avx2_transform_threshold_limbs);
