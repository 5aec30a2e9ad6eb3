// The text the last interface frame drew, read back from its draw lists: every glyph of every
// list, line by line in drawing order (blanks are not drawn, so they are not kept). For the
// headless screen tests and the screenshot program, which check what a screen says.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "imgui.h"

namespace velmora::test {

// A glyph is drawn as four vertices whose first and third carry the glyph's corner texture
// coordinates; those pairs are unique within the atlas, so they name the character.
inline std::string DrawnText(const ImDrawData* data) {
  const auto uv_key = [](ImVec2 uv) {
    uint32_t u = 0, v = 0;
    std::memcpy(&u, &uv.x, sizeof u);
    std::memcpy(&v, &uv.y, sizeof v);
    return (static_cast<uint64_t>(u) << 32) | v;
  };
  std::unordered_map<uint64_t, std::pair<uint64_t, unsigned int>> glyphs;
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    for (const ImFontGlyph& g : font->Glyphs) {
      if (g.Visible) glyphs[uv_key(ImVec2(g.U0, g.V0))] = {uv_key(ImVec2(g.U1, g.V1)), g.Codepoint};
    }
  }
  std::string text;
  for (int l = 0; data && l < data->CmdListsCount; ++l) {
    const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
    // A glyph continues the line while it overlaps the line's height and does not step back.
    float top = 1e9f, bottom = -1e9f, last_x = -1e9f;
    for (int k = 0; k + 3 < v.Size;) {
      const auto it = glyphs.find(uv_key(v[k].uv));
      if (it == glyphs.end() || it->second.first != uv_key(v[k + 2].uv)) {
        ++k;
        continue;
      }
      const float y0 = v[k].pos.y, y1 = v[k + 2].pos.y;
      if (y1 < top || y0 > bottom || v[k].pos.x < last_x) {
        if (!text.empty() && text.back() != '\n') text += '\n';
        top = y0;
        bottom = y1;
      }
      top = std::min(top, y0);
      bottom = std::max(bottom, y1);
      last_x = v[k].pos.x;
      char utf8[8] = {};
      ImTextCharToUtf8(utf8, it->second.second);
      text += utf8;
      k += 4;
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
  }
  return text;
}

}  // namespace velmora::test
