#include "linux/PaneFrameBands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Halcyrune::Linux {

namespace {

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

} // namespace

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

// The rows of a cairo frame one band's nodes draw, through a raster source each recording copies: the
// frame's own pixels, or a copy of the band's own once they are drawn over or leave while a recording
// still draws them. It goes when the bands have forgotten it and no recording draws it any more.
struct SharedBand {
    std::uint8_t const* pixels = nullptr;
    int width = 0;
    int rows = 0;
    int firstRow = 0;
    std::vector<std::uint8_t> own;          // the copy `pixels` points into, once made
    std::shared_ptr<PixelVector> leftFrame; // the frame `pixels` points into, once it left the bands
    int patterns = 0;                       // of recordings, and the one a node is made with
    bool known = true;                      // in the bands' list

    bool overShownFrame() const { return own.empty() && !leftFrame; }
};

namespace {

cairo_surface_t* acquireSharedBand(cairo_pattern_t*, void* data, cairo_surface_t*, cairo_rectangle_int_t const*)
{
    SharedBand const& band = *static_cast<SharedBand*>(data);
    // Only read: a recording's source is never drawn to.
    return cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(band.pixels), CAIRO_FORMAT_ARGB32,
        band.width, band.rows, band.width * 4);
}

void releaseSharedBand(cairo_pattern_t*, void*, cairo_surface_t* image)
{
    cairo_surface_destroy(image);
}

cairo_status_t copySharedBand(cairo_pattern_t*, void* data, cairo_pattern_t const*)
{
    ++static_cast<SharedBand*>(data)->patterns;
    return CAIRO_STATUS_SUCCESS;
}

void finishSharedBand(cairo_pattern_t*, void* data)
{
    SharedBand* const band = static_cast<SharedBand*>(data);
    if (--band->patterns == 0 && !band->known)
        delete band;
}

} // namespace

GskRenderNode* PaneFrameBands::sharedBandNode(PixelVector const& pixels, int width, int firstRow, int rows,
    graphene_point_t origin, std::size_t band)
{
    graphene_rect_t const bounds = GRAPHENE_RECT_INIT(origin.x, origin.y + float(firstRow), float(width), float(rows));
    GskRenderNode* const node = gsk_cairo_node_new(&bounds);
    auto* const shared = new SharedBand {pixels.data() + std::size_t(firstRow) * std::size_t(width) * 4, width, rows,
        firstRow, {}, {}, 1, true};
    m_shared.push_back(shared);
    m_bandRows[band] = shared;
    cairo_pattern_t* const pattern = cairo_pattern_create_raster_source(shared, CAIRO_CONTENT_COLOR_ALPHA, width, rows);
    cairo_raster_source_pattern_set_acquire(pattern, acquireSharedBand, releaseSharedBand);
    cairo_raster_source_pattern_set_copy(pattern, copySharedBand);
    cairo_raster_source_pattern_set_finish(pattern, finishSharedBand);
    cairo_matrix_t placed;
    cairo_matrix_init_translate(&placed, -bounds.origin.x, -bounds.origin.y);
    cairo_pattern_set_matrix(pattern, &placed);
    cairo_t* const context = gsk_cairo_node_get_draw_context(node);
    cairo_set_source(context, pattern);
    cairo_paint(context);
    cairo_destroy(context);
    cairo_pattern_destroy(pattern);
    return node;
}

void PaneFrameBands::forgetDeadBands()
{
    std::erase_if(m_shared, [](SharedBand* band) {
        if (band->patterns > 0)
            return false;
        delete band;
        return true;
    });
    // Frames no recording draws any more are kept for one frame to be drawn into.
    bool spare = false;
    std::erase_if(m_leftFrames, [&spare](std::shared_ptr<PixelVector> const& frame) {
        if (frame.use_count() > 1)
            return false;
        return std::exchange(spare, true);
    });
}

std::size_t PaneFrameBands::bandOf(int row) const
{
    return std::size_t(std::max(row, 0) / paneFrameBandRows);
}

void PaneFrameBands::copyBandsOver(FrameRowSpan rows)
{
    forgetDeadBands();
    for (SharedBand* const band : m_shared) {
        bool const over = band->firstRow < rows.end && band->firstRow + band->rows > rows.first;
        if (!over || !band->overShownFrame())
            continue;
        band->own.assign(band->pixels, band->pixels + std::size_t(band->width) * std::size_t(band->rows) * 4);
        band->pixels = band->own.data();
    }
}

void PaneFrameBands::keepFrameForNodes(PixelVector& pixels)
{
    forgetDeadBands();
    bool const drawn = std::any_of(m_shared.begin(), m_shared.end(), [](SharedBand* band) { return band->overShownFrame(); });
    if (!drawn)
        return;
    auto left = std::make_shared<PixelVector>();
    left->swap(pixels);
    for (SharedBand* const band : m_shared)
        if (band->overShownFrame())
            band->leftFrame = left;
    // A frame no node draws any more takes the place of the one that left.
    auto const spare = std::find_if(m_leftFrames.begin(), m_leftFrames.end(),
        [](std::shared_ptr<PixelVector> const& frame) { return frame.use_count() == 1; });
    if (spare != m_leftFrames.end()) {
        pixels.swap(**spare);
        m_leftFrames.erase(spare);
    }
    m_leftFrames.push_back(std::move(left));
}

PaneFrameBands::~PaneFrameBands()
{
    clear();
    for (SharedBand* const band : m_shared) {
        band->known = false;
        if (band->patterns == 0)
            delete band;
    }
}

std::unique_ptr<PixelVector> PaneFrameBands::show(std::unique_ptr<PixelVector> pixels, int width, int height,
    graphene_point_t origin, Rendering::FramePixelFormat format)
{
    bool const moved = !graphene_point_equal(&origin, &m_origin);
    std::vector<bool> const changed = m_pixels && !moved && format == m_format
                                          ? changedBands(*m_pixels, m_width, m_height, *pixels, width, height)
                                          : std::vector<bool>(bandCount(height), true);
    // The bands that keep their nodes draw the frame that goes; lent pixels shown no more are the
    // borrower's.
    if (m_pixels)
        keepFrameForNodes(*m_pixels);
    else if (lent() && m_lentVector != pixels.get())
        copyBandsOver({0, m_height});
    m_format = format;
    rebuild(*pixels, width, height, origin, changed);
    m_lentVector = nullptr;
    return std::exchange(m_pixels, std::move(pixels));
}

std::unique_ptr<PixelVector> PaneFrameBands::takeShownPixels()
{
    if (!m_pixels || lent())
        return nullptr;
    m_lentVector = m_pixels.get();
    m_lentDrawnOver = false;
    return std::move(m_pixels);
}

void PaneFrameBands::willDrawOver(FrameRowSpan rows)
{
    if (!lent() || rows.end <= rows.first)
        return;
    if (rows.first <= 0 && rows.end >= m_height) {
        keepFrameForNodes(*m_lentVector);
        m_lentDrawnOver = true;
    } else
        copyBandsOver(rows);
}

void PaneFrameBands::giveBack(std::unique_ptr<PixelVector> pixels)
{
    if (!lent() || pixels.get() != m_lentVector)
        return;
    m_lentVector = nullptr;
    // Bytes that took the place of the shown frame's are not that frame.
    if (!std::exchange(m_lentDrawnOver, false))
        m_pixels = std::move(pixels);
}

std::unique_ptr<PixelVector> PaneFrameBands::showRedrawn(std::unique_ptr<PixelVector> pixels, int width, int height,
    graphene_point_t origin, FrameRowSpan changed, Rendering::FramePixelFormat format)
{
    bool const inPlace = lent() && !m_pixels && graphene_point_equal(&origin, &m_origin) && width == m_width
                         && height == m_height && m_nodes.size() == bandCount(height) && format == m_format;
    m_lentVector = nullptr;
    if (!inPlace)
        return show(std::move(pixels), width, height, origin, format);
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
    m_bandRows.resize(changed.size(), nullptr);
    m_spares->setLimit(m_format == Rendering::FramePixelFormat::rgba ? changed.size() : 0);
    for (std::size_t band = 0; band < changed.size(); ++band) {
        if (!changed[band] && m_nodes[band])
            continue;
        int const first = int(band) * paneFrameBandRows;
        int const rows = std::min(paneFrameBandRows, height - first);
        m_bandRows[band] = nullptr;
        GskRenderNode* const node = m_format == Rendering::FramePixelFormat::cairo
            ? sharedBandNode(pixels, width, first, rows, origin, band)
            : bandNode(m_spares, pixels, width, first, rows, origin);
        if (m_nodes[band])
            gsk_render_node_unref(m_nodes[band]);
        m_nodes[band] = node;
    }
    // The recording of a replaced node may be gone already.
    forgetDeadBands();
    m_width = width;
    m_height = height;
    m_origin = origin;
}

bool PaneFrameBands::renewAll()
{
    if (!m_pixels || lent() || m_nodes.empty())
        return false;
    rebuild(*m_pixels, m_width, m_height, m_origin, std::vector<bool>(m_nodes.size(), true));
    return true;
}

bool PaneFrameBands::dropSpares()
{
    m_spares->drop();
    std::vector<bool> stale(m_nodes.size(), false);
    bool renew = false;
    if (m_pixels && !lent() && m_bandRows.size() == m_nodes.size())
        for (std::size_t band = 0; band < m_nodes.size(); ++band)
            if (m_bandRows[band] && !m_bandRows[band]->overShownFrame())
                renew = stale[band] = true;
    if (renew)
        rebuild(*m_pixels, m_width, m_height, m_origin, stale);
    forgetDeadBands();
    std::erase_if(m_leftFrames, [](std::shared_ptr<PixelVector> const& frame) { return frame.use_count() == 1; });
    return renew;
}

std::size_t PaneFrameBands::heldFrameCount() const
{
    return m_leftFrames.size();
}

std::unique_ptr<PixelVector> PaneFrameBands::clear()
{
    // Nodes the toolkit holds may draw the frame after it left.
    if (m_pixels)
        keepFrameForNodes(*m_pixels);
    else if (lent())
        copyBandsOver({0, m_height});
    for (GskRenderNode* const node : m_nodes)
        gsk_render_node_unref(node);
    m_nodes.clear();
    m_bandRows.clear();
    m_spares->setLimit(0); // nor the images still shown when they come back
    m_spares->drop();
    m_width = 0;
    m_height = 0;
    m_lentVector = nullptr;
    return std::move(m_pixels);
}

} // namespace Halcyrune::Linux
