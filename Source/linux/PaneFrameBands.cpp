#include "linux/PaneFrameBands.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Halcyrune::Linux {

namespace {

// In 16 bits, which is enough (at most 65152 + 254 + 1) and lets the loop work on twice the lanes.
std::uint16_t premultiplied(std::uint16_t channel, std::uint16_t alpha)
{
    std::uint16_t const scaled = std::uint16_t(channel * alpha + 127);
    return std::uint16_t((scaled + (scaled >> 8) + 1) >> 8);
}

std::size_t bandCount(int height)
{
    return std::size_t((height + paneFrameBandRows - 1) / paneFrameBandRows);
}

cairo_user_data_key_t bandImageKey;

cairo_user_data_key_t bandBytesKey;

// A band's image as cairo makes it over bytes of our own; null when cairo cannot make one. Its bytes are
// all written before it is drawn, so they are not cleared first as cairo's own allocation would.
cairo_surface_t* newBandImage(int width, int rows)
{
    int const stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    unsigned char* const data = stride > 0 ? static_cast<unsigned char*>(std::malloc(std::size_t(stride) * rows)) : nullptr;
    if (!data)
        return nullptr;
    cairo_surface_t* const image = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, width, rows, stride);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS
        || cairo_surface_set_user_data(image, &bandBytesKey, data, std::free) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        std::free(data);
        return nullptr;
    }
    return image;
}

// The band's rows as a cairo image, a spare one where there is one.
cairo_surface_t* bandImage(SpareBandImages& spares, PixelVector const& pixels, int width, int firstRow, int rows)
{
    cairo_surface_t* image = spares.take(width, rows);
    if (!image)
        image = newBandImage(width, rows);
    if (!image)
        return nullptr;
    // A spare that something still shows is copied by cairo before it changes.
    cairo_surface_flush(image);
    unsigned char* const data = cairo_image_surface_get_data(image);
    int const stride = cairo_image_surface_get_stride(image);
    std::size_t const rowBytes = std::size_t(width) * 4;
    for (int row = 0; row < rows; ++row) {
        std::uint8_t const* const source = pixels.data() + std::size_t(firstRow + row) * rowBytes;
        premultiplyForCairo(source, reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(row) * stride),
            std::size_t(width));
    }
    cairo_surface_mark_dirty(image);
    return image;
}

// What a band's recording keeps: its image, handed to the spares when the recording goes.
struct RecordedBandImage {
    cairo_surface_t* image;
    std::shared_ptr<SpareBandImages> spares;
};

void releaseBandImage(void* data)
{
    std::unique_ptr<RecordedBandImage> const record(static_cast<RecordedBandImage*>(data));
    record->spares->keep(record->image);
}

GskRenderNode* bandNode(std::shared_ptr<SpareBandImages> const& spares, PixelVector const& pixels, int width,
    int firstRow, int rows, graphene_point_t origin)
{
    graphene_rect_t const bounds = GRAPHENE_RECT_INIT(origin.x, origin.y + float(firstRow), float(width), float(rows));
    GskRenderNode* const node = gsk_cairo_node_new(&bounds);
    cairo_surface_t* const image = bandImage(*spares, pixels, width, firstRow, rows);
    if (!image)
        return node;
    cairo_t* const context = gsk_cairo_node_get_draw_context(node);
    cairo_set_source_surface(context, image, bounds.origin.x, bounds.origin.y);
    cairo_paint(context);
    cairo_destroy(context);
    // The recording refers to the image without copying it for as long as the image lives and is not
    // drawn to, so the image goes with the recording, and only then to the spares.
    auto record = std::make_unique<RecordedBandImage>(RecordedBandImage {image, spares});
    if (cairo_surface_set_user_data(gsk_cairo_node_get_surface(node), &bandImageKey, record.get(), releaseBandImage)
        == CAIRO_STATUS_SUCCESS)
        record.release(); // the recording's now
    else
        cairo_surface_destroy(image); // cairo copies the pixels for the recording as the image goes
    return node;
}

void premultiplyRun(std::uint8_t const* rgba, std::uint32_t* argb, std::size_t count)
{
    for (std::size_t at = 0; at < count; ++at) {
        std::uint8_t const* const pixel = rgba + at * 4;
        std::uint16_t const alpha = pixel[3];
        argb[at] = std::uint32_t(alpha) << 24 | std::uint32_t(premultiplied(pixel[0], alpha)) << 16
                   | std::uint32_t(premultiplied(pixel[1], alpha)) << 8 | premultiplied(pixel[2], alpha);
    }
}

// Pixels taken a run at a time: long enough for vector code, short enough that one translucent pixel
// sends few opaque ones down the slow road.
constexpr std::size_t opaqueRunPixels = 64;

// Premultiplying by an alpha of 255 changes nothing, so an opaque run only swaps red and blue. Writes
// the run and tells whether every pixel in it was opaque; if not, the words are to be written again.
bool swapOpaqueRun(std::uint8_t const* rgba, std::uint32_t* argb)
{
    std::uint32_t alphas = 0xff000000u;
    for (std::size_t at = 0; at < opaqueRunPixels; ++at) {
        std::uint32_t word;
        std::memcpy(&word, rgba + at * 4, 4);
        alphas &= word;
        argb[at] = (word & 0xff00ff00u) | (word & 0xffu) << 16 | (word >> 16 & 0xffu);
    }
    return alphas == 0xff000000u;
}

} // namespace

void premultiplyForCairo(std::uint8_t const* rgba, std::uint32_t* argb, std::size_t count)
{
    std::size_t at = 0;
    // The swap reads RGBA bytes as a little-endian word.
    if constexpr (std::endian::native == std::endian::little) {
        for (; at + opaqueRunPixels <= count; at += opaqueRunPixels)
            if (!swapOpaqueRun(rgba + at * 4, argb + at))
                premultiplyRun(rgba + at * 4, argb + at, opaqueRunPixels);
    }
    premultiplyRun(rgba + at * 4, argb + at, count - at);
}

std::vector<bool> changedBands(PixelVector const& before, int beforeWidth, int beforeHeight, PixelVector const& after,
    int width, int height)
{
    std::size_t const bands = bandCount(height);
    std::size_t const rowBytes = std::size_t(width) * 4;
    bool const sameSize = beforeWidth == width && beforeHeight == height
                          && before.size() >= rowBytes * std::size_t(height)
                          && after.size() >= rowBytes * std::size_t(height);
    std::vector<bool> changed(bands, true);
    if (!sameSize)
        return changed;
    for (std::size_t band = 0; band < bands; ++band) {
        std::size_t const first = band * paneFrameBandRows;
        std::size_t const rows = std::min<std::size_t>(paneFrameBandRows, std::size_t(height) - first);
        std::size_t const offset = first * rowBytes;
        changed[band] = std::memcmp(before.data() + offset, after.data() + offset, rows * rowBytes) != 0;
    }
    return changed;
}

SpareBandImages::~SpareBandImages()
{
    drop();
}

cairo_surface_t* SpareBandImages::take(int width, int rows)
{
    if (width != m_width) {
        drop();
        m_width = width;
        return nullptr;
    }
    auto const fits = std::find_if(m_images.begin(), m_images.end(),
        [rows](cairo_surface_t* image) { return cairo_image_surface_get_height(image) == rows; });
    if (fits == m_images.end())
        return nullptr;
    cairo_surface_t* const image = *fits;
    *fits = m_images.back();
    m_images.pop_back();
    return image;
}

void SpareBandImages::keep(cairo_surface_t* image)
{
    if (cairo_image_surface_get_width(image) == m_width && m_images.size() < m_limit)
        m_images.push_back(image);
    else
        cairo_surface_destroy(image);
}

void SpareBandImages::drop()
{
    for (cairo_surface_t* const image : m_images)
        cairo_surface_destroy(image);
    m_images.clear();
}

PaneFrameBands::~PaneFrameBands()
{
    clear();
}

std::unique_ptr<PixelVector> PaneFrameBands::show(std::unique_ptr<PixelVector> pixels, int width, int height,
    graphene_point_t origin)
{
    bool const moved = !graphene_point_equal(&origin, &m_origin);
    std::vector<bool> const changed = m_pixels && !moved
                                          ? changedBands(*m_pixels, m_width, m_height, *pixels, width, height)
                                          : std::vector<bool>(bandCount(height), true);
    rebuild(*pixels, width, height, origin, changed);
    m_lent = false;
    return std::exchange(m_pixels, std::move(pixels));
}

std::unique_ptr<PixelVector> PaneFrameBands::takeShownPixels()
{
    if (!m_pixels || m_lent)
        return nullptr;
    m_lent = true;
    return std::move(m_pixels);
}

std::unique_ptr<PixelVector> PaneFrameBands::showRedrawn(std::unique_ptr<PixelVector> pixels, int width, int height, graphene_point_t origin,
    FrameRowSpan changed)
{
    bool const inPlace = m_lent && !m_pixels && graphene_point_equal(&origin, &m_origin) && width == m_width
                         && height == m_height && m_nodes.size() == bandCount(height);
    m_lent = false;
    if (!inPlace)
        return show(std::move(pixels), width, height, origin);
    std::vector<bool> bands(bandCount(height), false);
    int const first = std::max(changed.first, 0);
    int const end = std::min(changed.end, height);
    for (int band = first / paneFrameBandRows; end > first && band * paneFrameBandRows < end; ++band)
        bands[std::size_t(band)] = true;
    rebuild(*pixels, width, height, origin, bands);
    m_pixels = std::move(pixels);
    return nullptr;
}

void PaneFrameBands::rebuild(PixelVector const& pixels, int width, int height, graphene_point_t origin,
    std::vector<bool> const& changed)
{
    for (std::size_t band = changed.size(); band < m_nodes.size(); ++band)
        gsk_render_node_unref(m_nodes[band]);
    m_nodes.resize(changed.size(), nullptr);
    m_spares->setLimit(changed.size());
    for (std::size_t band = 0; band < changed.size(); ++band) {
        if (!changed[band] && m_nodes[band])
            continue;
        int const first = int(band) * paneFrameBandRows;
        int const rows = std::min(paneFrameBandRows, height - first);
        GskRenderNode* const node = bandNode(m_spares, pixels, width, first, rows, origin);
        if (m_nodes[band])
            gsk_render_node_unref(m_nodes[band]);
        m_nodes[band] = node;
    }
    m_width = width;
    m_height = height;
    m_origin = origin;
}

bool PaneFrameBands::renewAll()
{
    if (!m_pixels || m_lent || m_nodes.empty())
        return false;
    rebuild(*m_pixels, m_width, m_height, m_origin, std::vector<bool>(m_nodes.size(), true));
    return true;
}

std::unique_ptr<PixelVector> PaneFrameBands::clear()
{
    for (GskRenderNode* const node : m_nodes)
        gsk_render_node_unref(node);
    m_nodes.clear();
    m_spares->setLimit(0); // nor the images still shown when they come back
    m_spares->drop();
    m_width = 0;
    m_height = 0;
    m_lent = false;
    return std::move(m_pixels);
}

} // namespace Halcyrune::Linux
