// SPDX-License-Identifier: GPL-2.0-or-later
// Which format a frame buffer's or clip reader's videoconvert gives: the frame's own when
// GstPartialConverter converts that format (or it is BGR already), else BGR.
//
// Left to itself, videoconvert picks, among the formats downstream takes, the one nearest its
// input: a format outside the partially convertible ones (10-bit YUV, say) would first be
// quantised to a kept 8-bit format and then converted again, and give other bytes than the
// straight conversion to BGR. A probe on videoconvert's sink pad sees each caps event before
// videoconvert negotiates its output for it, and sets the capsfilter behind it to the one
// format wanted; so a source that changes its format on the way is followed every time.
#pragma once

#include <gst/gst.h>

// Steers convert (a videoconvert) through filter (the capsfilter linked right behind it). Until
// the first caps event the filter takes BGR and every partially convertible format, so that a
// source that can give BGR takes it. Both stay in their bin; the probe keeps a reference to the
// filter while convert lives.
void SteerConversion(GstElement* convert, GstElement* filter);
