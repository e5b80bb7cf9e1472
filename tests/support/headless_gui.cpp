#include "support/headless_gui.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ostream>
#include <unordered_map>

namespace launcher {
void PrintTo(const Colour& c, std::ostream* os) {
    *os << "Colour(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ", " << int{c.a} << ")";
}
}  // namespace launcher

namespace launcher::testing {

// ---- FakeGui --------------------------------------------------------------------------

void FakeGui::request_repaint() {
    repaints_.fetch_add(1, std::memory_order_relaxed);
    // Taking the lock orders this wake-up after a waiter's test of the count.
    { std::lock_guard lock(wait_mutex_); }
    repainted_.notify_all();
}

bool FakeGui::wait_for_repaint(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(wait_mutex_);
    const bool woken = repainted_.wait_until(lock, deadline, [&] { return repaints_.load() != repaints_seen_; });
    repaints_seen_ = repaints_.load();
    return woken;
}

ImTextureID FakeGui::upload_texture(std::string_view name, int width, int height, std::span<const std::uint8_t> rgba,
                                    const TextureOptions& options) {
    std::lock_guard lock(mutex_);
    const auto id = reinterpret_cast<ImTextureID>(next_id_++);
    uploads_.push_back({std::string(name), width, height, options, {rgba.begin(), rgba.end()}, id});
    return id;
}

void FakeGui::free_texture(ImTextureID texture) {
    std::lock_guard lock(mutex_);
    freed_.push_back(texture);
}

std::vector<FakeGui::Upload> FakeGui::uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
}

const FakeGui::Upload* FakeGui::upload(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (auto it = uploads_.rbegin(); it != uploads_.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

std::vector<ImTextureID> FakeGui::freed() const {
    std::lock_guard lock(mutex_);
    return freed_;
}

std::vector<ImTextureID> FakeGui::live_textures() const {
    std::lock_guard lock(mutex_);
    std::vector<ImTextureID> live;
    for (const Upload& u : uploads_)
        if (std::find(freed_.begin(), freed_.end(), u.id) == freed_.end()) live.push_back(u.id);
    return live;
}

std::vector<FakeGui::Command> FakeGui::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void FakeGui::clear_commands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

void FakeGui::record(Command c) {
    std::lock_guard lock(mutex_);
    commands_.push_back(c);
}

// ---- small types -------------------------------------------------------------------------

void PrintTo(const Box& b, std::ostream* os) {
    *os << "Box(" << b.x0 << ", " << b.y0 << " .. " << b.x1 << ", " << b.y1 << "; " << b.width() << " x "
        << b.height() << ")";
}

bool near(const Box& a, const Box& b, float eps) {
    return std::fabs(a.x0 - b.x0) <= eps && std::fabs(a.y0 - b.y0) <= eps && std::fabs(a.x1 - b.x1) <= eps &&
           std::fabs(a.y1 - b.y1) <= eps;
}

Rgba Rgba::from(ImU32 c) {
    return {static_cast<std::uint8_t>(c >> IM_COL32_R_SHIFT), static_cast<std::uint8_t>(c >> IM_COL32_G_SHIFT),
            static_cast<std::uint8_t>(c >> IM_COL32_B_SHIFT), static_cast<std::uint8_t>(c >> IM_COL32_A_SHIFT)};
}

void PrintTo(const Rgba& c, std::ostream* os) {
    *os << "Rgba(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ", " << int{c.a} << ")";
}

Rgba drawn(Colour c) { return Rgba::from(to_imgui(c)); }

// ---- Frame ----------------------------------------------------------------------------------

const Text* Frame::text(std::string_view s) const {
    for (const Text& t : texts)
        if (t.text == s) return &t;
    return nullptr;
}

std::vector<std::string> Frame::all_texts() const {
    std::vector<std::string> out;
    for (const Text& t : texts) out.push_back(t.text);
    return out;
}

std::vector<const Fill*> Frame::fills_inside(const Box& area) const {
    std::vector<const Fill*> out;
    for (const Fill& f : fills)
        if (area.contains({f.box.x0, f.box.y0}) && area.contains({f.box.x1, f.box.y1})) out.push_back(&f);
    return out;
}

std::vector<const Stroke*> Frame::strokes_inside(const Box& area) const {
    std::vector<const Stroke*> out;
    for (const Stroke& s : strokes)
        if (area.contains({s.outer().x0, s.outer().y0}) && area.contains({s.outer().x1, s.outer().y1}))
            out.push_back(&s);
    return out;
}

bool Frame::painted_over(const Box& area) const {
    return std::any_of(fills.begin(), fills.end(), [&](const Fill& f) { return f.box.overlaps(area); }) ||
           std::any_of(strokes.begin(), strokes.end(), [&](const Stroke& s) { return s.outer().overlaps(area); }) ||
           std::any_of(texts.begin(), texts.end(), [&](const Text& t) { return t.box.overlaps(area); }) ||
           std::any_of(images.begin(), images.end(), [&](const Image& i) { return i.box.overlaps(area); });
}

// ---- reading the draw lists back --------------------------------------------------------------

namespace {

// The font atlas needs an id of its own so that its quads (shapes and
// glyphs) can be told from images.
const ImTextureID kFontTexture = reinterpret_cast<ImTextureID>(std::intptr_t{1});

ImFontAtlas& shared_atlas() {
    // Baking the fonts takes a good part of a second under the sanitizers:
    // once per process is enough.
    static ImFontAtlas atlas;
    return atlas;
}

bool same(ImVec2 a, ImVec2 b, float eps = 1e-3f) { return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps; }

// Grows `b` to hold `p`; start from nothing().
constexpr Box nothing() { return {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX}; }
void include(Box& b, ImVec2 p) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
}

Box bounds(const std::vector<ImDrawVert>& v) {
    Box b = nothing();
    for (const ImDrawVert& x : v) include(b, x.pos);
    return b;
}

// Vertices emitted by one drawing call, or by one segment or glyph of it.
struct Piece {
    std::vector<ImDrawVert> vertices;
    int triangles = 0;
    ImTextureID texture = nullptr;
    Box clip;
};

// Draw calls never share vertices, so a triangle whose vertices all lie past
// every vertex of the open piece starts a new piece, and so does one whose
// vertices all lie before it: merged channels (a shape painted beneath
// contents drawn earlier) put later vertices first.
std::vector<Piece> split(const ImDrawData& data) {
    std::vector<Piece> pieces;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback != nullptr) continue;
            bool open = false;
            unsigned first = 0;  // lowest vertex of the open piece
            unsigned last = 0;   // highest vertex taken into the open piece
            for (unsigned i = 0; i + 3 <= cmd.ElemCount; i += 3) {
                unsigned v[3];
                for (unsigned k = 0; k < 3; ++k)
                    v[k] = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)];
                const unsigned lo = std::min({v[0], v[1], v[2]});
                const unsigned hi = std::max({v[0], v[1], v[2]});
                // A channel split merges index runs out of vertex order:
                // indices that go back start a piece of their own.
                if (!open || lo > last || lo < first) {
                    Piece p;
                    p.texture = cmd.TextureId;
                    p.clip = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
                    p.vertices.push_back(list.VtxBuffer[static_cast<int>(lo)]);
                    pieces.push_back(std::move(p));
                    open = true;
                    first = lo;
                    last = lo;
                }
                Piece& p = pieces.back();
                for (unsigned k = last + 1; k <= hi; ++k) p.vertices.push_back(list.VtxBuffer[static_cast<int>(k)]);
                last = std::max(last, hi);
                ++p.triangles;
            }
        }
    }
    return pieces;
}

struct GlyphRef {
    const ImFont* font;
    const ImFontGlyph* glyph;
};

// Finds the glyph a quad of the font atlas shows, by its texture corner;
// a glyph clipped at a text's edge shows only a part of its own rectangle.
class GlyphIndex {
public:
    std::optional<GlyphRef> find(ImVec2 uv_min, ImVec2 uv_max) {
        if (by_corner_.empty()) {
            for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
                for (const ImFontGlyph& g : font->Glyphs)
                    if (g.Visible) by_corner_.emplace(key(g.U0, g.V0), GlyphRef{font, &g});
        }
        if (const auto it = by_corner_.find(key(uv_min.x, uv_min.y)); it != by_corner_.end()) return it->second;
        for (const auto& [corner, ref] : by_corner_) {
            const ImFontGlyph& g = *ref.glyph;
            if (uv_min.x >= g.U0 && uv_max.x <= g.U1 && uv_min.y >= g.V0 && uv_max.y <= g.V1) return ref;
        }
        return std::nullopt;
    }

private:
    static std::uint64_t key(float u, float v) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::memcpy(&a, &u, sizeof a);
        std::memcpy(&b, &v, sizeof b);
        return (std::uint64_t{a} << 32) | b;
    }

    std::unordered_map<std::uint64_t, GlyphRef> by_corner_;
};

void append_utf8(std::string& out, unsigned cp) {
    char buf[5] = {};
    ImTextCharToUtf8(buf, cp);
    out += buf;
}

class Reader {
public:
    explicit Reader(Frame& frame) : frame_(frame) {}

    void read(const ImDrawData& data) {
        const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
        for (Piece& p : split(data)) {
            if (p.texture != kFontTexture) {
                end_chain();
                end_text();
                add_image(p);
            } else if (std::all_of(p.vertices.begin(), p.vertices.end(),
                                   [&](const ImDrawVert& v) { return same(v.uv, white, 1e-7f); })) {
                end_text();
                add_shape(p);
            } else {
                end_chain();
                add_glyph(p);
            }
        }
        end_chain();
        end_text();
    }

private:
    // A segment of a non-anti-aliased outline: v0 and v3 straddle its start,
    // v1 and v2 its end, `thickness` apart.
    struct Segment {
        ImVec2 from, to;
        float thickness;
        ImU32 colour;
        Piece piece;
    };

    static std::optional<Segment> as_segment(const Piece& p) {
        if (p.vertices.size() != 4 || p.triangles != 2) return std::nullopt;
        const auto& v = p.vertices;
        if (!std::all_of(v.begin(), v.end(), [&](const ImDrawVert& x) { return x.col == v[0].col; }))
            return std::nullopt;
        const ImVec2 from = (v[0].pos + v[3].pos) * 0.5f;
        const ImVec2 to = (v[1].pos + v[2].pos) * 0.5f;
        const ImVec2 across = v[0].pos - v[3].pos;
        return Segment{from, to, std::sqrt(across.x * across.x + across.y * across.y), v[0].col, p};
    }

    void add_shape(const Piece& p) {
        if (auto seg = as_segment(p)) {
            // A segment of no length (a repeated corner point) paints nothing.
            if (seg->thickness < 1e-6f && same(seg->from, seg->to, 0.0f)) return;
            // Outlines arrive one segment at a time; a chain that closes on
            // itself is one outline, anything else stays a set of fills.
            if (!chain_.empty()) {
                const Segment& last = chain_.back();
                const bool continues = seg->colour == last.colour && same(seg->from, last.to) &&
                                       std::fabs(seg->thickness - last.thickness) < 1e-3f && same_clip(p, last.piece);
                if (!continues) end_chain();
            }
            chain_.push_back(*seg);
            if (chain_.size() >= 3 && same(chain_.back().to, chain_.front().from)) {
                Stroke s;
                s.path = nothing();
                for (const Segment& x : chain_) include(s.path, x.from);
                s.thickness = chain_.front().thickness;
                s.colour = Rgba::from(chain_.front().colour);
                s.clip = chain_.front().piece.clip;
                s.order = order_++;
                frame_.strokes.push_back(s);
                chain_.clear();
            }
            return;
        }
        end_chain();
        add_fill(p);
    }

    static bool same_clip(const Piece& a, const Piece& b) { return near(a.clip, b.clip, 0.0f); }

    // Segments that did not close into an outline are plain quads.
    void end_chain() {
        std::vector<Segment> pending;
        pending.swap(chain_);
        for (const Segment& s : pending) add_fill(s.piece);
    }

    void add_fill(const Piece& p) {
        Fill f;
        f.box = bounds(p.vertices);
        f.colour = Rgba::from(p.vertices.front().col);
        for (const ImDrawVert& v : p.vertices) {
            f.vertices.push_back({v.pos, Rgba::from(v.col)});
            if (v.col != p.vertices.front().col) f.uniform = false;
        }
        f.clip = p.clip;
        f.order = order_++;
        frame_.fills.push_back(std::move(f));
    }

    void add_image(const Piece& p) {
        Image img;
        img.texture = p.texture;
        img.box = bounds(p.vertices);
        img.uv = nothing();
        for (const ImDrawVert& v : p.vertices) include(img.uv, v.uv);
        img.tint = Rgba::from(p.vertices.front().col);
        img.rounded = p.vertices.size() > 4;
        for (const ImDrawVert& v : p.vertices) img.vertices.push_back(v.pos);
        img.clip = p.clip;
        img.order = order_++;
        frame_.images.push_back(img);
    }

    void add_glyph(const Piece& p) {
        if (p.vertices.size() != 4) return;
        const ImDrawVert& a = p.vertices[0];  // top left
        const ImDrawVert& c = p.vertices[2];  // bottom right
        const auto ref = glyphs_.find(a.uv, c.uv);
        if (!ref) return;
        const ImFontGlyph& g = *ref->glyph;
        // The glyph's scale from an edge that was not clipped.
        float scale = 0;
        if (std::fabs(a.uv.y - g.V0) < 1e-6f && std::fabs(c.uv.y - g.V1) < 1e-6f && g.Y1 > g.Y0)
            scale = (c.pos.y - a.pos.y) / (g.Y1 - g.Y0);
        else if (g.X1 > g.X0)
            scale = (c.pos.x - a.pos.x) / (g.X1 - g.X0);
        const float origin_x =
            std::fabs(a.uv.x - g.U0) < 1e-6f ? a.pos.x - g.X0 * scale : c.pos.x - g.X1 * scale;
        const float origin_y = std::fabs(a.uv.y - g.V0) < 1e-6f ? a.pos.y - g.Y0 * scale : c.pos.y - g.Y1 * scale;
        const float size = std::round(ref->font->FontSize * scale * 1000.0f) / 1000.0f;
        const Rgba colour = Rgba::from(a.col);
        const Box box{a.pos.x, a.pos.y, c.pos.x, c.pos.y};

        if (in_text_) {
            const float expected = pen_;
            const float space = ref->font->FindGlyph(' ')->AdvanceX * scale;
            // Dear ImGui floors where each text (and an ellipsis after a cut
            // text) starts, so a continuation may sit up to a point short of
            // the pen; whole space advances beyond it are spaces.
            const float gap = origin_x - expected;
            const int spaces = space > 0 ? static_cast<int>(std::round(gap / space)) : 0;
            const bool same_line = std::fabs(origin_y - text_.pos.y) < 1.0f && std::fabs(size - text_.size) < 1e-3f &&
                                   colour == text_.colour;
            if (same_line && spaces >= 0 && std::fabs(gap - static_cast<float>(spaces) * space) < 1.0f) {
                text_.text.append(static_cast<std::size_t>(spaces), ' ');
            } else {
                end_text();
            }
        }
        if (!in_text_) {
            text_ = Text{};
            in_text_ = true;
            text_.pos = {origin_x, origin_y};
            text_.size = size;
            text_.baked_size = ref->font->FontSize * ref->font->Scale;
            text_.colour = colour;
            text_.box = box;
            text_.clip = p.clip;
            text_.order = order_++;
        }
        append_utf8(text_.text, g.Codepoint);
        include(text_.box, {box.x0, box.y0});
        include(text_.box, {box.x1, box.y1});
        pen_ = origin_x + g.AdvanceX * scale;
    }

    void end_text() {
        if (in_text_) frame_.texts.push_back(std::move(text_));
        in_text_ = false;
    }

    Frame& frame_;
    GlyphIndex glyphs_;
    std::vector<Segment> chain_;
    // The text being read; GCC 12 misreads an optional<Text> here as uninitialised.
    Text text_;
    bool in_text_ = false;
    float pen_ = 0;
    int order_ = 0;
};

}  // namespace

// ---- HeadlessGui -------------------------------------------------------------------------------

HeadlessGui::HeadlessGui() {
    session_ = std::make_unique<gui::Session>(1.0f, &shared_atlas());
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = DISPLAY;
    install_theme();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    io.Fonts->SetTexID(kFontTexture);
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    move_away();
    // Dear ImGui finds the window under the pointer before the frame draws
    // it, so a window is hovered from its second frame on. One empty frame,
    // which the clock allows to take no time, lets a test's first frame
    // behave like any later one.
    io.DeltaTime = 0.0f;
    ImGui::NewFrame();
    gui::begin_root_area();
    gui::end_root_area();
    ImGui::EndFrame();
}

HeadlessGui::~HeadlessGui() = default;

Frame HeadlessGui::frame(const std::function<void()>& draw) {
    io().DeltaTime = step_;
    // Without anti-aliasing every vertex lies on its shape's path. Set anew
    // each frame: a theme installed since (App's constructor) resets them.
    ImGuiStyle& style = ImGui::GetStyle();
    style.AntiAliasedLines = false;
    style.AntiAliasedLinesUseTex = false;
    style.AntiAliasedFill = false;
    ImGui::NewFrame();
    gui::begin_root_area();
    draw();
    gui::end_root_area();
    ImGui::Render();

    Frame frame;
    Reader(frame).read(*ImGui::GetDrawData());
    frame.repaint_requested = session_->take_repaint_request();
    frame.time = ImGui::GetTime();
    return frame;
}

Frame HeadlessGui::frames(int n, const std::function<void()>& draw) {
    Frame last;
    for (int i = 0; i < n; ++i) last = frame(draw);
    return last;
}

ImGuiIO& HeadlessGui::io() {
    ImGui::SetCurrentContext(session_->context());
    return ImGui::GetIO();
}

void HeadlessGui::move_to(ImVec2 pos) { io().MousePos = pos; }
void HeadlessGui::move_away() { io().MousePos = ImVec2(-FLT_MAX, -FLT_MAX); }
void HeadlessGui::press() { io().MouseDown[ImGuiMouseButton_Left] = true; }
void HeadlessGui::release() { io().MouseDown[ImGuiMouseButton_Left] = false; }
void HeadlessGui::key_down(ImGuiKey key) { io().KeysDown[key] = true; }
void HeadlessGui::key_up(ImGuiKey key) { io().KeysDown[key] = false; }

Frame HeadlessGui::click(ImVec2 pos, const std::function<void()>& draw) {
    move_to(pos);
    (void)frame(draw);
    press();
    (void)frame(draw);
    release();
    return frame(draw);
}

double HeadlessGui::time() {
    (void)io();
    return ImGui::GetTime();
}

void HeadlessGui::focus_last_item() {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    ImGui::FocusWindow(window);
    ImGui::SetFocusID(g.LastItemData.ID, window);
    g.NavDisableHighlight = false;
}

}  // namespace launcher::testing
