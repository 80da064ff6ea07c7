// The steps of one frame of the pipeline, shared by the dialog's tick and the offline render:
// the frame scaled to 320x240, then composited against the background by the kernel of the
// mode. One function for both, so a recorded clip goes through exactly what a live frame does.
#pragma once

#include "imaging/Dib.h"

// How a frame is composited: the silhouette tinted blue or green, or blended translucently;
// none leaves the output as it was.
enum class Mode { None, BlueTint, GreenTint, Translucent };

// Scales raw into scaled (320x240, re-made only when its size differs) and composites scaled
// against background into output in the given mode. An empty raw frame leaves scaled as it
// was; a scaled frame whose size differs from the background's leaves output as it was.
void ProcessFrame(const CDib& raw, CDib& scaled, const CDib& background, CDib& output, Mode mode,
                  double threshold);
// The second step alone: scaled against background into output in the given mode (the tick
// scales a frame the capture lends in place, then composites with this).
void CompositeFrame(const CDib& scaled, const CDib& background, CDib& output, Mode mode,
                    double threshold);
