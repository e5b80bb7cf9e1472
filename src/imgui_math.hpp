// ImVec2 arithmetic. Dear ImGui 1.86 keeps its operators in its internal
// header, which the window's code otherwise has no use for; these are the
// same few, so that layout code reads as sums of points.
#pragma once

#include <imgui.h>

inline ImVec2 operator+(const ImVec2& a, const ImVec2& b) { return {a.x + b.x, a.y + b.y}; }
inline ImVec2 operator-(const ImVec2& a, const ImVec2& b) { return {a.x - b.x, a.y - b.y}; }
inline ImVec2 operator*(const ImVec2& a, float k) { return {a.x * k, a.y * k}; }
inline ImVec2 operator/(const ImVec2& a, float k) { return {a.x / k, a.y / k}; }
inline ImVec2& operator+=(ImVec2& a, const ImVec2& b) { return a = a + b; }
inline ImVec2& operator-=(ImVec2& a, const ImVec2& b) { return a = a - b; }

namespace launcher {

// An axis-aligned rectangle in points, `min` its top left.
struct Rect {
    ImVec2 min;
    ImVec2 max;

    [[nodiscard]] float width() const { return max.x - min.x; }
    [[nodiscard]] float height() const { return max.y - min.y; }
    [[nodiscard]] ImVec2 size() const { return max - min; }
    [[nodiscard]] ImVec2 centre() const { return {(min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f}; }
};

}  // namespace launcher
