#pragma once
// Text subtitles on the player's pictures: the words of a text or ASS rectangle, and the
// drawing of those words into a bitmap rectangle (white letters on a dark outline, centred
// near the bottom of the picture) that the bitmap path then blends like any other.

#include <string>

struct AVSubtitle;
struct AVSubtitleRect;

// The text a rectangle shows: an ASS dialogue line's text field (after its eight leading
// fields) with the override blocks ("{...}") removed, "\N" and "\n" as line breaks and
// "\h" as a space; a plain text rectangle's text as it is; empty for bitmaps.
std::string SubtitlePlainText(const AVSubtitleRect* rect);

// Replaces every text or ASS rectangle of sub by a bitmap rectangle (palette in RGBA, as
// decoders give it) with its words drawn for a width x height picture. Rectangles without
// words, and every rectangle when fonts cannot be used (no application object), are left
// as they are. Returns the number of rectangles drawn.
int RenderTextSubtitle(AVSubtitle* sub, int width, int height);
