// Whether the imaging kernels use the processor's vector instructions. They do by default,
// where the processor has them; tests switch them off to check the portable code as well,
// which must give the same bytes.
#pragma once

void SetVectorKernelsEnabled(bool enabled);
bool VectorKernelsEnabled();

// Whether kernels that have a 512-bit form may use it (by default, where the processor has
// it); tests switch it off to check the 256-bit form on a processor that has both.
void SetAvx512Enabled(bool enabled);

// What the processor offers, asked once.
bool CpuHasAvx();
bool CpuHasAvx2();
bool CpuHasAvx512();      // the foundation instructions
bool CpuHasAvx512Bw();    // those and the byte and word (BW) and vector length (VL) ones
bool CpuHasAvx512Vbmi();  // those and the byte permutes (VBMI)
bool CpuHasSse41();
