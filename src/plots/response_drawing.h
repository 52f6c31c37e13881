#pragma once
// The response plot drawn with QPainter on a QImage: magnitude in dB above phase in degrees, on a shared
// log-frequency axis from 10 Hz to the highest Nyquist frequency, one colour per curve with a legend.

#include "review/response.h"

#include <QImage>
#include <QSize>

#include <vector>

namespace aurelith {

/// Draws the curves (one or more, overlaid) at size.
QImage drawResponse(const std::vector<ResponseCurve>& curves, QSize size);

} // namespace aurelith
