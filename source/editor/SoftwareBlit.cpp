#include "editor/SoftwareBlit.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
#endif

namespace merw
{
namespace
{
using Renderer = juce::LowLevelGraphicsSoftwareRenderer;
using RendererState = juce::RenderingHelpers::SoftwareRendererSavedState;
using RectangleListRegion = juce::RenderingHelpers::ClipRegions<RendererState>::RectangleListRegion;

// The renderer keeps its state stack protected; a pointer to that member, named
// through a derived class, reads it from any renderer. This is the one place that
// knows the renderer's insides (the same in JUCE 7 and 8).
struct StateAccess : Renderer
{
    static RendererState& current (Renderer& renderer) { return *(renderer.*(&StateAccess::stack)); }
};

bool isTranslation (const juce::AffineTransform& t)
{
    // JUCE's own test before it copies an image instead of resampling it.
    constexpr float tolerance = 0.002f;
    return std::abs (t.mat01) < tolerance && std::abs (t.mat10) < tolerance && std::abs (t.mat00 - 1.0f) < tolerance
           && std::abs (t.mat11 - 1.0f) < tolerance;
}

// One row: src pixels over dest pixels, as JUCE blends an image at full opacity.
template <typename Dest, typename Src>
void blendRow (uint8_t* dest, int destStride, const uint8_t* src, int srcStride, int count)
{
    for (int i = 0; i < count; ++i, dest += destStride, src += srcStride)
        reinterpret_cast<Dest*> (dest)->blend (*reinterpret_cast<const Src*> (src));
}

// Whether packed RGB pixels are the low three bytes of the native ARGB word, so four
// of them (twelve bytes) become four ARGB words by shifts.
constexpr bool rgbIsLowBytesOfArgb = juce::PixelRGB::indexB == 0 && juce::PixelRGB::indexG == 1 && juce::PixelRGB::indexR == 2
                                     && juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexG == 1
                                     && juce::PixelARGB::indexR == 2 && juce::PixelARGB::indexA == 3;

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define MERROW_BLIT_X86 1
// Sixteen packed RGB pixels (48 bytes) to sixteen opaque ARGB words per step, by byte
// shuffles; returns how many pixels it did. Only called where the CPU has SSSE3.
__attribute__ ((target ("ssse3"))) int rgbToArgbSsse3 (uint8_t* dest, const uint8_t* src, int count)
{
    const __m128i spread = _mm_setr_epi8 (0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32 ((int) 0xff000000u);
    int i = 0;
    for (; i + 16 <= count; i += 16, dest += 64, src += 48)
    {
        const __m128i a = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src));
        const __m128i b = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + 16));
        const __m128i c = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + 32));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest), _mm_or_si128 (_mm_shuffle_epi8 (a, spread), opaque));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + 16), _mm_or_si128 (_mm_shuffle_epi8 (_mm_alignr_epi8 (b, a, 12), spread), opaque));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + 32), _mm_or_si128 (_mm_shuffle_epi8 (_mm_alignr_epi8 (c, b, 8), spread), opaque));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + 48), _mm_or_si128 (_mm_shuffle_epi8 (_mm_srli_si128 (c, 4), spread), opaque));
    }
    return i;
}

bool hasSsse3()
{
    static const bool has = __builtin_cpu_supports ("ssse3");
    return has;
}
#endif

template <>
void blendRow<juce::PixelARGB, juce::PixelRGB> (uint8_t* dest, int destStride, const uint8_t* src, int srcStride, int count)
{
    // An opaque pixel replaces what is under it.
    int i = 0;
    if (rgbIsLowBytesOfArgb && destStride == 4 && srcStride == 3)
    {
#if MERROW_BLIT_X86
        if (count >= 16 && hasSsse3())
        {
            i = rgbToArgbSsse3 (dest, src, count);
            dest += 4 * i;
            src += 3 * i;
        }
#endif
        const auto load = [] (const uint8_t* at)
        {
            uint32_t word;
            std::memcpy (&word, at, sizeof (word));
            return word;
        };
        const auto store = [] (uint8_t* at, uint32_t word) { std::memcpy (at, &word, sizeof (word)); };
        constexpr uint32_t opaque = 0xff000000u;
        for (; i + 4 <= count; i += 4, dest += 16, src += 12)
        {
            const uint32_t a = load (src), b = load (src + 4), c = load (src + 8);
            store (dest, a | opaque);
            store (dest + 4, (a >> 24) | (b << 8) | opaque);
            store (dest + 8, (b >> 16) | (c << 16) | opaque);
            store (dest + 12, (c >> 8) | opaque);
        }
    }
    for (; i < count; ++i, dest += destStride, src += srcStride)
        reinterpret_cast<juce::PixelARGB*> (dest)->set (*reinterpret_cast<const juce::PixelRGB*> (src));
}

#if MERROW_BLIT_X86
// Four premultiplied pixels over four others at a time, channel by channel as JUCE's
// blend does: out = src + (dest * (256 - src alpha) >> 8), at most 255. All clear
// leaves the destination, all opaque replaces it. SSE2, so on every x86-64 CPU.
int blendArgbSse2 (uint8_t* dest, const uint8_t* src, int count)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi32 (256);
    const __m128i alphas = _mm_set1_epi32 ((int) 0xff000000u);
    int i = 0;
    for (; i + 4 <= count; i += 4, dest += 16, src += 16)
    {
        const __m128i s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src));
        if (_mm_movemask_epi8 (_mm_cmpeq_epi8 (s, zero)) == 0xffff)
            continue;
        if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_and_si128 (s, alphas), alphas)) == 0xffff)
        {
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest), s);
            continue;
        }
        const __m128i d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (dest));
        const __m128i keep = _mm_sub_epi32 (full, _mm_srli_epi32 (s, 24)); // 256 - alpha, per pixel
        const __m128i keepWords = _mm_packs_epi32 (keep, keep); // k0 k1 k2 k3 k0 k1 k2 k3
        const __m128i keepPairs = _mm_unpacklo_epi16 (keepWords, keepWords); // k0 k0 k1 k1 k2 k2 k3 k3
        const __m128i keepLow = _mm_unpacklo_epi32 (keepPairs, keepPairs); // pixels 0 and 1, each channel
        const __m128i keepHigh = _mm_unpackhi_epi32 (keepPairs, keepPairs); // pixels 2 and 3
        const __m128i low = _mm_add_epi16 (_mm_unpacklo_epi8 (s, zero),
                                           _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (d, zero), keepLow), 8));
        const __m128i high = _mm_add_epi16 (_mm_unpackhi_epi8 (s, zero),
                                            _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (d, zero), keepHigh), 8));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest), _mm_packus_epi16 (low, high));
    }
    return i;
}
#endif

template <>
void blendRow<juce::PixelARGB, juce::PixelARGB> (uint8_t* dest, int destStride, const uint8_t* src, int srcStride, int count)
{
    // Premultiplied: a clear pixel (all zero) leaves the one under it and an opaque
    // one replaces it, exactly as the blend would; pictures are mostly one or the
    // other, so those are checked for first.
    const auto blendOne = [] (uint8_t* to, const uint8_t* from)
    {
        const auto& pixel = *reinterpret_cast<const juce::PixelARGB*> (from);
        const auto alpha = pixel.getAlpha();
        if (alpha == 255)
            *reinterpret_cast<juce::PixelARGB*> (to) = pixel;
        else if (alpha != 0)
            reinterpret_cast<juce::PixelARGB*> (to)->blend (pixel);
    };
    int i = 0;
    if (juce::PixelARGB::indexA == 3 && destStride == 4 && srcStride == 4)
    {
#if MERROW_BLIT_X86
        i = blendArgbSse2 (dest, src, count);
        dest += 4 * i;
        src += 4 * i;
#endif
        constexpr uint64_t alphas = 0xff000000ff000000ull;
        for (; i + 2 <= count; i += 2, dest += 8, src += 8)
        {
            uint64_t two;
            std::memcpy (&two, src, sizeof (two));
            if (two == 0)
                continue;
            if ((two & alphas) == alphas)
            {
                std::memcpy (dest, &two, sizeof (two));
                continue;
            }
            blendOne (dest, src);
            blendOne (dest + 4, src + 4);
        }
    }
    for (; i < count; ++i, dest += destStride, src += srcStride)
        blendOne (dest, src);
}

template <>
void blendRow<juce::PixelRGB, juce::PixelRGB> (uint8_t* dest, int destStride, const uint8_t* src, int srcStride, int count)
{
    if (destStride == 3 && srcStride == 3)
        std::memcpy (dest, src, (size_t) (3 * count));
    else
        for (int i = 0; i < count; ++i, dest += destStride, src += srcStride)
            std::memcpy (dest, src, 3);
}

// One row at an opacity below full: JUCE's blend with an extra alpha below 0xfe.
template <typename Dest, typename Src>
void blendRowAt (uint8_t* dest, int destStride, const uint8_t* src, int srcStride, int count, uint32_t extraAlpha)
{
    for (int i = 0; i < count; ++i, dest += destStride, src += srcStride)
        reinterpret_cast<Dest*> (dest)->blend (*reinterpret_cast<const Src*> (src), extraAlpha);
}

template <typename Dest, typename Src>
void blitRectangles (const juce::RectangleList<int>& clip, juce::Rectangle<int> area, const juce::Image::BitmapData& dest,
                     const juce::Image::BitmapData& src, juce::Point<int> at, uint32_t extraAlpha)
{
    for (const auto& rectangle : clip)
    {
        const auto r = rectangle.getIntersection (area);
        if (r.isEmpty())
            continue;
        // As JUCE's mask runs go: the first pixel of a run at the extra alpha, the
        // rest at (255 * extra alpha) >> 8, copied outright when that is 0xfe or more.
        const uint32_t runAlpha = (255 * extraAlpha) >> 8;
        for (int y = r.getY(); y < r.getBottom(); ++y)
        {
            auto* to = dest.getPixelPointer (r.getX(), y);
            const auto* from = src.getPixelPointer (r.getX() - at.x, y - at.y);
            int count = r.getWidth();
            if (extraAlpha < 256)
            {
                reinterpret_cast<Dest*> (to)->blend (*reinterpret_cast<const Src*> (from), extraAlpha);
                to += dest.pixelStride;
                from += src.pixelStride;
                --count;
            }
            if (runAlpha >= 0xfe)
                blendRow<Dest, Src> (to, dest.pixelStride, from, src.pixelStride, count);
            else
                blendRowAt<Dest, Src> (to, dest.pixelStride, from, src.pixelStride, count, runAlpha);
        }
    }
}

} // namespace

namespace
{
// Where the software renderer would copy a picture: its clip rectangles and the
// picture's whole-pixel position on the device. Empty clip when it cannot copy.
struct Target
{
    RendererState* state = nullptr;
    const juce::RectangleList<int>* clip = nullptr;
    juce::Point<int> at;
    // JUCE's extra alpha for the opacity: full from 0xfe up.
    uint32_t extraAlpha = 256;
    bool drawsNothing = false;
};

Target targetOf (juce::Graphics& g, const juce::AffineTransform& transform, bool atFullOpacity)
{
    Target target;
    auto* renderer = dynamic_cast<Renderer*> (&g.getInternalContext());
    if (renderer == nullptr)
        return target;
    auto& state = StateAccess::current (*renderer);
    if (state.clip == nullptr || (! atFullOpacity && state.fillType.isColour() && state.fillType.colour.isTransparent()))
    {
        target.state = &state;
        target.drawsNothing = true;
        return target;
    }
    const auto* region = dynamic_cast<const RectangleListRegion*> (state.clip.get());
    // At full opacity the fill does not matter; otherwise only a colour's opacity is known.
    if (region == nullptr || (! atFullOpacity && ! state.fillType.isColour()))
        return target;
    const auto t = state.transform.getTransformWith (transform);
    if (! isTranslation (t))
        return target;
    target.state = &state;
    target.clip = &region->clip;
    target.extraAlpha = atFullOpacity ? 256 : (uint32_t) state.fillType.colour.getAlpha() + 1;
    // Rounded to the nearest whole pixel the way JUCE rounds a low-quality blit.
    target.at = { ((int) (t.getTranslationX() * 256.0f) + 128) >> 8, ((int) (t.getTranslationY() * 256.0f) + 128) >> 8 };
    return target;
}
} // namespace

bool blitImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform, bool atFullOpacity)
{
    if (! image.isValid())
        return false;
    const auto target = targetOf (g, transform, atFullOpacity);
    if (target.state == nullptr)
        return false;
    if (target.drawsNothing)
        return true;
    const auto& destImage = target.state->image;
    const auto srcFormat = image.getFormat(), destFormat = destImage.getFormat();
    const auto known = [] (juce::Image::PixelFormat f) { return f == juce::Image::RGB || f == juce::Image::ARGB; };
    if (! known (srcFormat) || ! known (destFormat))
        return false;

    const auto at = target.at;
    const auto area = juce::Rectangle<int> (at.x, at.y, image.getWidth(), image.getHeight()).getIntersection (destImage.getBounds());
    const auto& clip = *target.clip;
    if (area.isEmpty() || ! clip.intersectsRectangle (area))
        return true;

    const juce::Image::BitmapData dest (destImage, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    if (destFormat == juce::Image::ARGB)
    {
        if (srcFormat == juce::Image::RGB)
            blitRectangles<juce::PixelARGB, juce::PixelRGB> (clip, area, dest, src, at, target.extraAlpha);
        else
            blitRectangles<juce::PixelARGB, juce::PixelARGB> (clip, area, dest, src, at, target.extraAlpha);
    }
    else
    {
        if (srcFormat == juce::Image::RGB)
            blitRectangles<juce::PixelRGB, juce::PixelRGB> (clip, area, dest, src, at, target.extraAlpha);
        else
            blitRectangles<juce::PixelRGB, juce::PixelARGB> (clip, area, dest, src, at, target.extraAlpha);
    }
    return true;
}

juce::RectangleList<int> pixelsBlitted (juce::Graphics& g, int width, int height, const juce::AffineTransform& transform)
{
    const juce::Rectangle<int> picture (width, height);
    const auto target = targetOf (g, transform, true);
    if (target.state == nullptr)
        return picture;
    juce::RectangleList<int> pixels;
    if (target.drawsNothing)
        return pixels;
    const auto area = (picture + target.at).getIntersection (target.state->image.getBounds());
    for (const auto& r : *target.clip)
    {
        const auto shown = r.getIntersection (area);
        if (! shown.isEmpty())
            pixels.addWithoutMerging (shown - target.at);
    }
    return pixels;
}

} // namespace merw
