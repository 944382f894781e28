#pragma once
// The crop frame the previews draw on a picture: which part of it a conversion keeps.

#include <QMargins>

class Bitmap24;

// A 2-pixel green (0x008000) outline from (left, top) to (width - right, height - bottom)
// of the picture, the margins in the picture's own pixels. The caller holds the canvas lock.
void DrawCropOutline(Bitmap24& picture, const QMargins& crop);
