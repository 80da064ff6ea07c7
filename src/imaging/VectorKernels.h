// Whether the imaging kernels use the processor's vector instructions. They do by default,
// where the processor has them; tests switch them off to check the portable code as well,
// which must give the same bytes.
#pragma once

void SetVectorKernelsEnabled(bool enabled);
bool VectorKernelsEnabled();

// What the processor offers, asked once.
bool CpuHasAvx();
bool CpuHasSse41();
