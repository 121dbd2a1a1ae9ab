// The background picture in a GPU frame: whether the frame shows one, its texture and constants, and the
// pass that lays it beneath the finished grid, reading each pixel back through the input attachment.

#include <array>

#include "gpu/RasterContext.h"
#include "gpu/VulkanGridFrame.h"
#include "gpu/VulkanRenderer.h"
#include "rendering/BackgroundImage.h"

namespace Halcyrune::Linux {

// Decides from the picture's layer and the frame's size alone; no Vulkan call is made here. It
// must run before prepareBackdrop and recordBackdropPass, which both go by the flag and constants
// it leaves in the frame.
void VulkanRenderer::placeBackdrop(GridFrame& frame, const RasterContext& context)
{
    // Cleared before the early returns, so that a frame without a picture never keeps the flag
    // from an earlier use.
    frame.drawsBackdrop = false;
    const Rendering::BackgroundImageLayer layer = context.backgroundImageLayer();
    // Written as a negated comparison so that a NaN opacity also means no picture, as zero and
    // negative ones do.
    if (!layer.pixels || !(layer.opacity > 0))
        return;
    const Rendering::BackgroundImagePixels& image = *layer.pixels;
    const Rendering::BackgroundImagePlacement placement = Rendering::backgroundImagePlacement(
        layer.mode, float(frame.width), float(frame.height), float(image.width), float(image.height));
    const auto [x0, y0, x1, y1] = placement.destination;
    if (!(x1 > x0) || !(y1 > y0))
        return;
    const Rendering::BackgroundImageSampling sampling = Rendering::backgroundImageSampling(placement);
    BackdropPushConstants& constants = frame.backdrop;
    constants.frameWidth = float(frame.width);
    constants.frameHeight = float(frame.height);
    constants.x0 = x0;
    constants.y0 = y0;
    constants.x1 = x1;
    constants.y1 = y1;
    constants.originU = sampling.origin.first;
    constants.originV = sampling.origin.second;
    constants.stepU = sampling.step.first;
    constants.stepV = sampling.step.second;
    constants.imageWidth = float(image.width);
    constants.imageHeight = float(image.height);
    constants.opacity = layer.opacity;
    // Push constants here are all floats, so the flag goes as 1 or 0.
    constants.repeats = placement.repeat ? 1.0f : 0.0f;
    frame.drawsBackdrop = true;
}

// Returns false only when a pipeline or texture could not be made; a frame with no picture is a
// success with nothing done.
bool VulkanRenderer::prepareBackdrop(GridFrame& frame, const RasterContext& context)
{
    if (!frame.drawsBackdrop)
        return true;
    // Ensured before the textures, which are created with the image pass's sampler set layout.
    if (!ensureImagePipeline() || !ensureBackdropPipeline())
        return false;
    if (!backdrop.textures.created() && !backdrop.textures.create(device.handle, imagePass.samplerSetLayout))
        return false;
    // Every frame before this one has been waited for: nothing on the queue reads the old texture.
    const VulkanUploadDevice gpu { device.handle, device.physical, device.queue, device.commandPool };
    if (!backdrop.textures.syncBackdrop(gpu, context.backgroundImageLayer().pixels,
            context.backgroundImageGeneration(), VulkanImageTextures::QueueState::idle))
        return false;
    // A sync may succeed and still leave no descriptor; the flag is then dropped, since
    // recordBackdropPass would otherwise bind a null set.
    frame.drawsBackdrop = backdrop.textures.backdropDescriptor() != VK_NULL_HANDLE;
    return true;
}

// Needs an open command buffer outside any render pass, as it begins and ends its own, and the
// finished grid already recorded, since the picture goes beneath what the target holds.
void VulkanRenderer::recordBackdropPass(const GridFrame& frame)
{
    if (!frame.drawsBackdrop)
        return;
    beginTargetPass(frame);
    vkCmdPushConstants(device.commandBuffer, backdrop.backdropPipelineLayout,
        VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(BackdropPushConstants), &frame.backdrop);
    vkCmdBindPipeline(device.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, backdrop.backdropPipeline);
    // The order is the set numbering of the pipeline layout: 0 the picture, 1 the target read
    // back, 2 the sRGB table.
    const std::array<VkDescriptorSet, 3> sets { backdrop.textures.backdropDescriptor(), imagePass.inputAttachmentSet,
        backdrop.srgbTableSet };
    vkCmdBindDescriptorSets(device.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, backdrop.backdropPipelineLayout, 0,
        uint32_t(sets.size()), sets.data(), 0, nullptr);
    // Six vertices with no vertex buffer bound here: the quad's corners come from the pushed
    // constants.
    vkCmdDraw(device.commandBuffer, 6, 1, 0, 0);
    endTargetPass();
}

} // namespace Halcyrune::Linux
