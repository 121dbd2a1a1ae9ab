#include "linux/FrameTextures.h"

#include <unistd.h>

#include "linux/App.h"
#include "linux/PaneDrawing.h"

namespace Halcyrune::Linux {

namespace {

// The toolkit drops the texture's bytes, possibly on another thread.
void releaseMemoryFrame(void* data)
{
    App& application = app();
    givePixelsBack(application.texturePoolMutex, application.texturePool,
        std::unique_ptr<PixelVector>(static_cast<PixelVector*>(data)));
}

} // namespace

GdkTexture* makeMemoryFrameTexture(std::unique_ptr<PixelVector> pixels, int width, int height,
    Rendering::FramePixelFormat format)
{
    PixelVector* const vector = pixels.release();
    GBytes* const bytes = g_bytes_new_with_free_func(vector->data(), vector->size(), releaseMemoryFrame, vector);
    // The toolkit's default format is cairo's.
    GdkMemoryFormat const memoryFormat
        = format == Rendering::FramePixelFormat::cairo ? GDK_MEMORY_DEFAULT : GDK_MEMORY_R8G8B8A8;
    GdkTexture* const texture
        = gdk_memory_texture_new(width, height, memoryFormat, bytes, static_cast<gsize>(width) * 4);
    g_bytes_unref(bytes);
    return texture;
}

#if GTK_CHECK_VERSION(4, 14, 0)

namespace {

// "AB24": 8-bit R, G, B, A in byte order.
constexpr guint32 abgr8888 = 0x34324241;
constexpr guint64 linearModifier = 0;

// What the texture keeps to give the exported frame back.
struct ExportedFrameRelease {
    std::int32_t fd = -1;
    std::uint64_t token = 0; // export slot in the low 32 bits, ring generation in the high 32
};

void giveExportedFrameBack(ExportedFrameRelease const& record)
{
    close(record.fd);
    // A slot of a ring rebuilt since is left alone: the token's generation no longer matches.
    if (VulkanRenderer* const vulkan = app().vulkan.get())
        vulkan->releaseExportedFrame(record.token);
}

void releaseExportedFrame(void* data)
{
    std::unique_ptr<ExportedFrameRelease> const record(static_cast<ExportedFrameRelease*>(data));
    giveExportedFrameBack(*record);
}

} // namespace

GdkTexture* makeExportedFrameTexture(GdkDisplay* display, VulkanRenderer::ExportedFrame const& frame)
{
    GdkDmabufTextureBuilder* const builder = gdk_dmabuf_texture_builder_new();
    gdk_dmabuf_texture_builder_set_display(builder, display);
    gdk_dmabuf_texture_builder_set_width(builder, frame.width);
    gdk_dmabuf_texture_builder_set_height(builder, frame.height);
    gdk_dmabuf_texture_builder_set_fourcc(builder, abgr8888);
    gdk_dmabuf_texture_builder_set_modifier(builder, linearModifier);
    gdk_dmabuf_texture_builder_set_premultiplied(builder, FALSE);
    gdk_dmabuf_texture_builder_set_n_planes(builder, 1);
    gdk_dmabuf_texture_builder_set_fd(builder, 0, frame.fd);
    gdk_dmabuf_texture_builder_set_stride(builder, 0, frame.stride);
    gdk_dmabuf_texture_builder_set_offset(builder, 0, frame.offset);
    auto record = std::make_unique<ExportedFrameRelease>(ExportedFrameRelease {frame.fd, frame.releaseToken});
    GError* error = nullptr;
    GdkTexture* const texture = gdk_dmabuf_texture_builder_build(builder, releaseExportedFrame, record.get(), &error);
    g_object_unref(builder);
    if (texture) {
        record.release(); // the texture's now
        return texture;
    }
    g_log(frontEndLogDomain, G_LOG_LEVEL_WARNING, "dma-buf import refused (%s); frames read back for this run",
        error && error->message ? error->message : "no reason given");
    g_clear_error(&error);
    giveExportedFrameBack(*record);
    if (VulkanRenderer* const vulkan = app().vulkan.get())
        vulkan->stopExporting();
    return nullptr;
}

#endif

} // namespace Halcyrune::Linux
