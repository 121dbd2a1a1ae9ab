// The grid's render passes, descriptors and pipelines, the image render pass with the frame's
// input-attachment set, and the overlay pipeline drawn in it.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>

#include "gpu/VulkanRenderer.h"
#include "gpu/VulkanHandles.h"
#include "platform/Log.h"
#include "rendering/ColorResolution.h"
#include "rendering/InstanceRecords.h"

namespace Halcyrune::Linux {

namespace {

using Rendering::InstanceAttribute;

// Closes each failure report of buildGridPipelines, after the line that names the Vulkan call
// where there is one.
constexpr const char* gridBuildFailed = "vulkan: renderGrid could not build the grid pipelines";

// The frame's RGBA colour attachment, stored at the end of the pass.
VkAttachmentDescription frameAttachment(VkAttachmentLoadOp loadOp, VkImageLayout initialLayout, VkImageLayout finalLayout)
{
    VkAttachmentDescription attachment {};
    // Format and sample count decide whether a pipeline made for one pass may draw in another, so
    // they are fixed here for all passes; load operation and layouts may differ between compatible
    // passes.
    attachment.format = VK_FORMAT_R8G8B8A8_UNORM;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    attachment.loadOp = loadOp;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // The format has no stencil part, so neither stencil operation has anything to act on.
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = initialLayout;
    attachment.finalLayout = finalLayout;
    return attachment;
}

// A pass of the one attachment and the one subpass; a failure leaves `pass` null.
VkResult makeSinglePass(VulkanRenderer& renderer, VkAttachmentDescription const& attachment,
    VkSubpassDescription const& subpass, std::span<VkSubpassDependency const> dependencies, VkRenderPass& pass)
{
    VkRenderPassCreateInfo info { VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO };
    info.attachmentCount = 1;
    info.pAttachments = &attachment;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = uint32_t(dependencies.size());
    info.pDependencies = dependencies.data();
    // Goes through the function held in the renderer's switches rather than calling Vulkan
    // directly, so whatever is set there makes the passes.
    const VkResult result = renderer.switches.createRenderPass(renderer.device.handle, &info, nullptr, &pass);
    // Vulkan leaves the output handle undefined when creation fails, while later calls compare the
    // handle with null to learn whether the pass still has to be made.
    if (result != VK_SUCCESS)
        pass = VK_NULL_HANDLE;
    return result;
}

// Every pass over a frame image has one subpass that may read the image (input attachment) as it writes
// it (colour attachment), with the same dependencies, so that every pipeline may draw in every pass: the
// overlays go into the grid's pass where the frame folds them in.
struct FrameSubpass {
    // Both references name attachment 0, the same image. GENERAL is the layout that lets one
    // subpass read it as input and write it as colour.
    VkAttachmentReference input { 0, VK_IMAGE_LAYOUT_GENERAL };
    VkAttachmentReference colour { 0, VK_IMAGE_LAYOUT_GENERAL };
    VkSubpassDescription subpass {
        .pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS,
        .inputAttachmentCount = 1,
        .pInputAttachments = &input,
        .colorAttachmentCount = 1,
        .pColorAttachments = &colour,
    };
    // Vulkan counts dependencies among the things that must match for passes to be compatible, so
    // a change here has to reach every pass, as it does by sharing this struct. The middle entry
    // orders nothing by itself: it permits a pipeline barrier between draws inside the subpass,
    // and such a barrier may only use stages and accesses named there.
    std::array<VkSubpassDependency, 3> dependencies { {
        // After the copies (a scroll's bands) and the passes before.
        {
            .srcSubpass = VK_SUBPASS_EXTERNAL,
            .dstSubpass = 0,
            .srcStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            .dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            .srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            .dstAccessMask = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT
                | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
        },
        // Between draws that read what the ones before wrote (batches of overlays).
        {
            .srcSubpass = 0,
            .dstSubpass = 0,
            .srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            .dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
            .srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            .dstAccessMask = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT,
            .dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT,
        },
        // Before the copies out: to the retained image or the target, and the read-back.
        {
            .srcSubpass = 0,
            .dstSubpass = VK_SUBPASS_EXTERNAL,
            .srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            .dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT,
            .srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            .dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT,
        },
    } };

    // Has to be spelled out, since declaring a copy constructor takes away the implicit default
    // one.
    FrameSubpass() = default;
    // The subpass points at the references above.
    FrameSubpass(const FrameSubpass&) = delete;
    // A copy would keep pInputAttachments and pColorAttachments aimed at the members of its
    // source, and they would dangle once the source was gone.
    FrameSubpass& operator=(const FrameSubpass&) = delete;
};

// The two grid passes: left in TRANSFER_SRC_OPTIMAL for the frame output.
VkResult makeGridPass(VulkanRenderer& renderer, VkAttachmentLoadOp loadOp, VkImageLayout initialLayout,
    VkRenderPass& pass)
{
    // The pass itself moves the image to the transfer layout when it ends, so the copies that
    // follow need no layout change of their own.
    const VkAttachmentDescription attachment
        = frameAttachment(loadOp, initialLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // A local is enough: Vulkan reads the subpass and its references during the create call and
    // keeps no pointer to them.
    const FrameSubpass frame;
    return makeSinglePass(renderer, attachment, frame.subpass, frame.dependencies, pass);
}

// "Over, raise alpha" blends the colour over and sums the alphas: a line drawn whole leaves its pixels
// opaque, as the processor's compositor does, whatever alpha the glyph ink beneath left there.
enum class Blend : uint8_t { opaque, over, overKeepAlpha, overRaiseAlpha };

// The three blending modes treat colour alike and differ in the alpha they leave. With source
// alpha 0.5 on a destination alpha of 0.4, `over` gives 0.5 + 0.4 × 0.5 = 0.7, `overRaiseAlpha`
// gives 0.5 + 0.4 = 0.9 and `overKeepAlpha` leaves 0.4. A sum above 1 is clamped by the UNORM
// attachment, so a source alpha of 1 always ends opaque.
VkPipelineColorBlendAttachmentState blendState(Blend blend)
{
    VkPipelineColorBlendAttachmentState state {};
    // Set before the opaque case returns: a zeroed mask would write no channel at all.
    state.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT
        | VK_COLOR_COMPONENT_A_BIT;
    // Blending stays off, so the fragment's four channels replace the pixel, alpha included.
    if (blend == Blend::opaque)
        return state;
    state.blendEnable = VK_TRUE;
    // The colour is multiplied by its alpha here, so fragment programs used with a blending mode
    // have to output colour that is not yet multiplied.
    state.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    state.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    state.colorBlendOp = VK_BLEND_OP_ADD;
    state.alphaBlendOp = VK_BLEND_OP_ADD;
    if (blend == Blend::over) {
        state.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        state.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    } else if (blend == Blend::overRaiseAlpha) {
        state.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        state.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    } else {
        // The remaining mode is overKeepAlpha: the source adds nothing to the alpha and the
        // destination's stays whole.
        state.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        state.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    }
    return state;
}

// Any count other than 1 or 2 is read as four floats, so a field of three floats would need a case
// of its own.
VkFormat attributeFormat(uint32_t floats)
{
    switch (floats) {
    case 1: return VK_FORMAT_R32_SFLOAT;
    case 2: return VK_FORMAT_R32G32_SFLOAT;
    default: return VK_FORMAT_R32G32B32A32_SFLOAT;
    }
}

// What differs between the pipelines of this file.
struct PipelineRecipe {
    // The defaults describe a program without instances, blending or specialisation; a caller sets
    // only what it needs, as the background picture does by leaving attributes and stride alone.
    VkShaderModule vertex = VK_NULL_HANDLE;
    VkShaderModule fragment = VK_NULL_HANDLE;
    // A view, like the constants below: the array behind it must live until createPipeline
    // returns.
    std::span<const InstanceAttribute> attributes;
    uint32_t stride = 0;
    Blend blend = Blend::opaque;
    std::span<const uint32_t> constants; // the fragment stage's specialisation: constants 0, 1, … in order
    VkPipelineLayout layout = VK_NULL_HANDLE;
    // The pipeline also works in any pass compatible with this one, not just in this one.
    VkRenderPass renderPass = VK_NULL_HANDLE;
};

// Turns a recipe into a pipeline with the fixed state all programs here share. On failure it
// returns false and leaves the handle null, so that a caller testing the handle tries again later.
bool createPipeline(VkDevice device, const PipelineRecipe& recipe, VkPipeline& pipeline)
{
    // Constant n sits n × 4 bytes into the data, so constant 0 is at byte 0 and constant 1 at byte
    // 4. A recipe with more than two constants needs a larger array, since the count below is
    // capped at its size.
    std::array<VkSpecializationMapEntry, 2> entries {};
    for (uint32_t id = 0; id < entries.size(); ++id)
        entries[id] = { id, uint32_t(id * sizeof(uint32_t)), sizeof(uint32_t) };
    VkSpecializationInfo specialisation {};
    // Only the constants given are mapped: { 1 } makes one entry and 4 bytes, { 0, 3 } two entries
    // and 8 bytes. A constant that is not mapped keeps the default compiled into the shader.
    specialisation.mapEntryCount = uint32_t(std::min(recipe.constants.size(), entries.size()));
    specialisation.pMapEntries = entries.data();
    specialisation.dataSize = specialisation.mapEntryCount * sizeof(uint32_t);
    specialisation.pData = recipe.constants.data();

    std::array<VkPipelineShaderStageCreateInfo, 2> stages {};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = recipe.vertex;
    stages[0].pName = "main";
    stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = recipe.fragment;
    stages[1].pName = "main";
    stages[1].pSpecializationInfo = recipe.constants.empty() ? nullptr : &specialisation;

    // The record advances once per instance, so all vertices of an instance see the same
    // attributes and the vertex stage can tell them apart only by the vertex index.
    const VkVertexInputBindingDescription binding { 0, recipe.stride, VK_VERTEX_INPUT_RATE_INSTANCE };
    // A record layout may have at most 16 attributes, because the loop below indexes this array by
    // the layout's own length.
    std::array<VkVertexInputAttributeDescription, 16> attributes {};
    for (size_t i = 0; i < recipe.attributes.size(); ++i) {
        const InstanceAttribute& attribute = recipe.attributes[i];
        attributes[i] = { attribute.location, 0, attributeFormat(attribute.floats), attribute.offset };
    }
    VkPipelineVertexInputStateCreateInfo vertexInput { VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO };
    // A program that reads no instances (the background picture's) has no vertex input at all.
    vertexInput.vertexBindingDescriptionCount = recipe.attributes.empty() ? 0 : 1;
    // With a binding count of 0 the pointer is ignored, so it can be set in either case.
    vertexInput.pVertexBindingDescriptions = &binding;
    vertexInput.vertexAttributeDescriptionCount = uint32_t(recipe.attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly { VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO };
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewport { VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO };
    // Only the counts are given, because viewport and scissor are dynamic state. Both must be set
    // in the command buffer before a draw, and a change of frame size needs no new pipelines.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster { VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO };
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // Nothing is culled, so the winding of a program's triangles does not matter.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample { VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO };
    // Must equal the sample count of frameAttachment, or the pipeline would not fit the pass.
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    const VkPipelineColorBlendAttachmentState attachment = blendState(recipe.blend);
    VkPipelineColorBlendStateCreateInfo blend { VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO };
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    const std::array<VkDynamicState, 2> dynamicStates { VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR };
    VkPipelineDynamicStateCreateInfo dynamic { VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO };
    dynamic.dynamicStateCount = uint32_t(dynamicStates.size());
    dynamic.pDynamicStates = dynamicStates.data();

    VkGraphicsPipelineCreateInfo info { VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO };
    info.stageCount = uint32_t(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = recipe.layout;
    info.renderPass = recipe.renderPass;
    info.subpass = 0;
    info.basePipelineIndex = -1;
    // No pipeline cache is passed, so the driver gets no earlier result from here to start from
    // and each call may cost a full compile. As with other handles, a failure is turned into null.
    if (vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
        pipeline = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// A set layout of one descriptor at binding 0, read by the fragment stage; the handle stays null on failure.
bool makeOneBindingLayout(VkDevice device, VkDescriptorType type, VkDescriptorSetLayout& layout)
{
    // One shape serves the sampled textures, the input attachments and the storage buffer; only
    // the descriptor type differs.
    const VkDescriptorSetLayoutBinding binding { 0, type, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr };
    VkDescriptorSetLayoutCreateInfo info { VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO };
    info.bindingCount = 1;
    info.pBindings = &binding;
    if (vkCreateDescriptorSetLayout(device, &info, nullptr, &layout) != VK_SUCCESS) {
        layout = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// A pool for `sets` sets of one descriptor each; the handle stays null on failure.
bool makeOneSetPool(VkDevice device, VkDescriptorType type, VkDescriptorPool& pool, uint32_t sets = 1)
{
    // As many descriptors as sets: three sets ask for three descriptors, so neither limit is
    // reached before the other.
    const VkDescriptorPoolSize size { type, sets };
    VkDescriptorPoolCreateInfo info { VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO };
    // The pool is made without the flag for freeing single sets, so a set lives until its pool is
    // destroyed, and its handle has to be forgotten at that point.
    info.maxSets = sets;
    info.poolSizeCount = 1;
    info.pPoolSizes = &size;
    if (vkCreateDescriptorPool(device, &info, nullptr, &pool) != VK_SUCCESS) {
        pool = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// The pool owns the set. A failure, such as a pool with no sets left, yields null, which the
// ensure methods read as not allocated yet.
bool allocateOneSet(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout, VkDescriptorSet& set)
{
    VkDescriptorSetAllocateInfo allocation { VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO };
    allocation.descriptorPool = pool;
    allocation.descriptorSetCount = 1;
    allocation.pSetLayouts = &layout;
    if (vkAllocateDescriptorSets(device, &allocation, &set) != VK_SUCCESS) {
        set = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// The grid, image and overlay layouts all take this range. Only the vertex stage is named, so
// pushes against these layouts must name that stage and no other. The values are out of reach of
// the fragment programs.
constexpr VkPushConstantRange gridPushRange { VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(GridPushConstants) };

// The ten grid shader files, in loading order: the vertex and fragment stage of each program.
constexpr std::array<const char*, gridShaderCount> gridShaderFiles { "cell.vert.spv", "cell.frag.spv", "glyph.vert.spv",
    "glyph.frag.spv", "decoration.vert.spv", "decoration.frag.spv", "color.vert.spv", "color.frag.spv",
    "boxfill.vert.spv", "boxfill.frag.spv" };

// How each grid pipeline is made, in the order of GridPipeline: the program (index of its vertex stage in
// gridShaderFiles), its records, its blend and its specialisation constants.
struct GridRecipe {
    // Always even, because gridPipeline takes the fragment stage from the next index: program 4
    // means entries 4 and 5, decoration.vert.spv and decoration.frag.spv.
    size_t program;
    std::span<const InstanceAttribute> attributes;
    // Has to be the size of the record type that the attributes describe, since it is the step
    // from one instance to the next.
    uint32_t stride;
    Blend blend;
    std::span<const uint32_t> constants;
};

// These arrays are named constants because the recipes hold only views of them, and the views are
// still read when a pipeline is built much later.
constexpr uint32_t constantOne[] { 1 };
constexpr uint32_t constantTwo[] { 2 };
// Constants are given by position, so setting constant 1 means giving constant 0 as well; here 0
// is set to 0 and 1 to 1.
constexpr uint32_t plainRuns[] { 0, 1 };
constexpr uint32_t oneToOne[] { 0, 0 };
constexpr uint32_t fromSheet[] { 0, 3 };

// A row's position is the GridPipeline value, which gridPipeline uses directly as the index, so a
// new or moved enum value needs its row in the same place. Rows with the same program share its
// shader modules and differ only in blend and constants: the third row is the cell program with
// constant 0 set to 1, the fourth the same program blended over with constant 0 set to 2.
const std::array<GridRecipe, gridPipelineCount> gridRecipes { {
    { 0, Rendering::InstanceLayouts::cell, sizeof(Rendering::CellInstance), Blend::opaque, {} },
    { 2, Rendering::InstanceLayouts::glyph, sizeof(Rendering::GlyphInstance), Blend::opaque, {} },
    { 0, Rendering::InstanceLayouts::cell, sizeof(Rendering::CellInstance), Blend::opaque, constantOne },
    { 0, Rendering::InstanceLayouts::cell, sizeof(Rendering::CellInstance), Blend::over, constantTwo },
    { 2, Rendering::InstanceLayouts::glyph, sizeof(Rendering::GlyphInstance), Blend::over, constantOne },
    { 4, Rendering::InstanceLayouts::decoration, sizeof(Rendering::DecorationInstance), Blend::overRaiseAlpha, {} },
    { 6, Rendering::InstanceLayouts::glyph, sizeof(Rendering::GlyphInstance), Blend::overKeepAlpha, {} },
    { 8, Rendering::InstanceLayouts::boxFill, sizeof(Rendering::OverlayInstance), Blend::overKeepAlpha, {} },
    { 0, Rendering::InstanceLayouts::cell, sizeof(Rendering::CellInstance), Blend::opaque, plainRuns },
    { 2, Rendering::InstanceLayouts::glyph, sizeof(Rendering::GlyphInstance), Blend::opaque, oneToOne },
    { 2, Rendering::InstanceLayouts::glyph, sizeof(Rendering::GlyphInstance), Blend::opaque, fromSheet },
    { 4, Rendering::InstanceLayouts::decoration, sizeof(Rendering::DecorationInstance), Blend::overRaiseAlpha,
        constantOne },
} };

// The pipelines a screen of plain text draws with. Each pipeline costs the rasterising driver megabytes
// of compiled code and a long compile, so the others wait for a frame that draws with them.
constexpr GridPipeline eagerGridPipelines[] { GridPipeline::cell, GridPipeline::cellPlain, GridPipeline::glyph,
    GridPipeline::glyphOneToOne };

} // namespace

// Works in the order of need: passes, set layout, pipeline layout, pool and sets, shader modules,
// then the first pipelines. The cell pipeline comes last enough to serve as the mark of success,
// so a second call returns at once. A step that fails leaves the earlier objects standing and the
// mark null, and the next attempt clears them before it starts over.
bool VulkanRenderer::buildGridPipelines()
{
    if (grid.pipeline(GridPipeline::cell) != VK_NULL_HANDLE)
        return true;
    if (device.handle == VK_NULL_HANDLE)
        return false;
    // What an earlier attempt left is made anew rather than leaked.
    destroyGridPipelines();

    // Logs the line for the step, if one is given, then the closing line, and returns false so
    // that a failing step can return the call itself.
    const auto fail = [](const char* line) {
        if (line)
            PAL::logLine(stderr, "{}", line);
        PAL::logLine(stderr, "{}", gridBuildFailed);
        return false;
    };

    // For frames drawn from nothing: the undefined initial layout lets the driver throw away the
    // old pixels, which the clear replaces anyway.
    if (makeGridPass(*this, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED, grid.renderPass) != VK_SUCCESS)
        return fail("vulkan: vkCreateRenderPass failed building the grid pipelines");
    // For drawing on top of earlier pixels. It expects the image in the layout both grid passes
    // leave it in, so one may follow the other directly.
    if (makeGridPass(*this, VK_ATTACHMENT_LOAD_OP_LOAD, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, grid.loadRenderPass)
        != VK_SUCCESS)
        return fail("vulkan: vkCreateRenderPass failed building the load grid pass");

    // Binding 0 is the mono atlas, 1 the colour atlas, 2 the strip sheet, 3 the ligature sheet and
    // 4 the proportional glyph sheet, as writeGridSet fills them for the main set.
    std::array<VkDescriptorSetLayoutBinding, 5> bindings {};
    for (uint32_t binding = 0; binding < bindings.size(); ++binding)
        bindings[binding] = { binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
            nullptr };
    VkDescriptorSetLayoutCreateInfo setLayoutInfo { VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO };
    setLayoutInfo.bindingCount = uint32_t(bindings.size());
    setLayoutInfo.pBindings = bindings.data();
    if (vkCreateDescriptorSetLayout(device.handle, &setLayoutInfo, nullptr, &grid.setLayout) != VK_SUCCESS) {
        grid.setLayout = VK_NULL_HANDLE;
        return fail("vulkan: vkCreateDescriptorSetLayout failed building the grid pipelines");
    }

    VkPipelineLayoutCreateInfo layoutInfo { VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO };
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &grid.setLayout;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &gridPushRange;
    if (vkCreatePipelineLayout(device.handle, &layoutInfo, nullptr, &grid.layout) != VK_SUCCESS) {
        grid.layout = VK_NULL_HANDLE;
        return fail("vulkan: vkCreatePipelineLayout failed building the grid pipelines");
    }

    // Four sets of five samplers each make 20 descriptors. Another binding or another set means
    // changing this number, and another set also maxSets and the two arrays below.
    const VkDescriptorPoolSize poolSize { VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 20 };
    VkDescriptorPoolCreateInfo poolInfo { VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO };
    poolInfo.maxSets = 4;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    if (vkCreateDescriptorPool(device.handle, &poolInfo, nullptr, &grid.descriptorPool) != VK_SUCCESS) {
        grid.descriptorPool = VK_NULL_HANDLE;
        return fail("vulkan: vkCreateDescriptorPool failed building the grid pipelines");
    }

    // Vulkan wants one layout per set even when they are all the same.
    const std::array<VkDescriptorSetLayout, 4> setLayouts { grid.setLayout, grid.setLayout, grid.setLayout,
        grid.setLayout };
    VkDescriptorSetAllocateInfo allocation { VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO };
    allocation.descriptorPool = grid.descriptorPool;
    allocation.descriptorSetCount = uint32_t(setLayouts.size());
    allocation.pSetLayouts = setLayouts.data();
    std::array<VkDescriptorSet, 4> sets {};
    if (vkAllocateDescriptorSets(device.handle, &allocation, sets.data()) != VK_SUCCESS)
        return fail("vulkan: vkAllocateDescriptorSets failed building the grid pipelines");
    // The four sets share a layout, so any of them could take any role. They hold no descriptors
    // yet: each has to go through writeGridSet before a draw uses it.
    grid.mainSet = sets[0];
    grid.proportionalGlyphSet = sets[1];
    grid.proportionalStripSet = sets[2];
    grid.ligatureSet = sets[3];

    bool loaded = true;
    for (size_t i = 0; i < gridShaderFiles.size(); ++i) {
        // The modules are kept after this method, because gridPipeline compiles the remaining
        // pipelines from them later. The load comes before the test, so every shader is tried even
        // after one has failed.
        grid.modules[i] = loadShader(gridShaderFiles[i]);
        loaded = loaded && grid.modules[i] != VK_NULL_HANDLE;
    }
    // What a plain screen draws is built now; the rest when a frame first draws with it.
    bool built = loaded;
    for (const GridPipeline which : eagerGridPipelines) {
        if (!built)
            break;
        // Goes through the same lazy path as later frames, which stores the pipeline in its slot.
        built = gridPipeline(which) != VK_NULL_HANDLE;
    }
    if (!built) {
        // A part of the pipelines would pass for all of them (the cell pipeline is what says they stand).
        for (VkPipeline& pipeline : grid.pipelines)
            destroyHandle(device.handle, pipeline, vkDestroyPipeline);
        // With the modules gone, gridPipeline cannot build single pipelines on a failed setup
        // either. Passes, layouts and pool stay until the next attempt or the teardown.
        for (VkShaderModule& module : grid.modules)
            destroyHandle(device.handle, module, vkDestroyShaderModule);
        return fail(nullptr);
    }
    return true;
}

// Returns the pipeline from its slot, compiling it on first use, so the first frame that needs a
// variant pays for the compile. Callers must expect null: it comes back when the grid was not
// built or the compile failed, and since the slot then stays null, the next call tries again.
VkPipeline VulkanRenderer::gridPipeline(GridPipeline which)
{
    // A reference to the slot itself, so that the creation below stores its result for later
    // calls.
    VkPipeline& pipeline = grid.pipeline(which);
    if (pipeline != VK_NULL_HANDLE || device.handle == VK_NULL_HANDLE || grid.layout == VK_NULL_HANDLE)
        return pipeline;
    const GridRecipe& entry = gridRecipes[size_t(which)];
    const VkShaderModule vertex = grid.modules[entry.program];
    const VkShaderModule fragment = grid.modules[entry.program + 1];
    if (vertex == VK_NULL_HANDLE || fragment == VK_NULL_HANDLE)
        return VK_NULL_HANDLE;
    PipelineRecipe recipe;
    recipe.vertex = vertex;
    recipe.fragment = fragment;
    recipe.attributes = entry.attributes;
    recipe.stride = entry.stride;
    recipe.blend = entry.blend;
    recipe.constants = entry.constants;
    recipe.layout = grid.layout;
    // Made for the clearing pass but also usable in the loading pass and the image pass, which
    // have the same attachment format, samples, subpass and dependencies.
    recipe.renderPass = grid.renderPass;
    if (!createPipeline(device.handle, recipe, pipeline))
        pipeline = VK_NULL_HANDLE;
    return pipeline;
}

// Points descriptor sets at the current atlas and sheet images. For the main set it fills all five
// bindings; for another set it fills that one and also refreshes the sheet's binding in the main
// set. A false result means an image was missing, and then no set and no written flag has changed.
bool VulkanRenderer::writeGridSet(GridSet set)
{
    if (device.handle == VK_NULL_HANDLE || grid.descriptorPool == VK_NULL_HANDLE || !caches.monoAtlas
        || !caches.colorAtlas)
        return false;
    const VulkanCoverageSheet& monoSheet = caches.monoAtlas->coverageSheet();
    const VulkanSampledImage& colourImage = caches.colorAtlas->gpuImage();
    // Both atlases are required for every set, since the colour image goes into binding 1 of each
    // and the mono image is the main set's fallback.
    if (monoSheet.view() == VK_NULL_HANDLE || colourImage.view == VK_NULL_HANDLE)
        return false;
    const auto imageOf = [](VkImageView view, VkSampler sampler) {
        // The descriptor promises this layout, so the images have to be in it whenever a draw
        // samples them.
        return VkDescriptorImageInfo { sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL };
    };
    const VkDescriptorImageInfo mono = imageOf(monoSheet.view(), monoSheet.sampler());
    const VkDescriptorImageInfo colour = imageOf(colourImage.view, colourImage.sampler);
    // A sheet that does not exist yet is stood in for by the mono atlas.
    const auto sheetOr = [&](const VulkanCoverageSheet& sheet) {
        // The layout has five bindings and a program may sample only those holding a valid
        // descriptor, so none is left empty. Once the sheet exists, writing its own set puts the
        // real image into the main set too.
        return sheet.view() != VK_NULL_HANDLE ? imageOf(sheet.view(), sheet.sampler()) : mono;
    };

    // Six is the larger case: five bindings of a sheet's own set plus one in the main set. Another
    // write per call needs more room in both arrays.
    std::array<VkDescriptorImageInfo, 6> images {};
    std::array<VkWriteDescriptorSet, 6> writes {};
    uint32_t count = 0;
    const auto write = [&](VkDescriptorSet target, uint32_t binding, const VkDescriptorImageInfo& image) {
        images[count] = image;
        VkWriteDescriptorSet& entry = writes[count];
        entry = { VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET };
        entry.dstSet = target;
        entry.dstBinding = binding;
        entry.descriptorCount = 1;
        entry.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        // Points into the images array, which is read only at the update call. The array has a
        // fixed size, so its entries do not move as more are added.
        entry.pImageInfo = &images[count];
        ++count;
    };

    if (set == GridSet::main) {
        write(grid.mainSet, 0, mono);
        write(grid.mainSet, 1, colour);
        write(grid.mainSet, 2, sheetOr(caches.proportionalStripSheetImage));
        write(grid.mainSet, 3, sheetOr(caches.ligatureSheetImage));
        write(grid.mainSet, 4, sheetOr(caches.proportionalGlyphSheetImage));
        vkUpdateDescriptorSets(device.handle, count, writes.data(), 0, nullptr);
        // Set only after the update, so the flag says that the set holds descriptors, possibly
        // with the mono atlas in place of a sheet.
        grid.mainSetWritten = true;
        return true;
    }

    const VulkanCoverageSheet* sheet = nullptr;
    VkDescriptorSet target = VK_NULL_HANDLE;
    // The sheet's place in the main set: 4 for proportional glyphs, 2 for strips and 3 for
    // ligatures. The numbers must agree with the main branch above.
    uint32_t mainBinding = 0;
    bool* written = nullptr;
    switch (set) {
    case GridSet::proportionalGlyph:
        sheet = &caches.proportionalGlyphSheetImage, target = grid.proportionalGlyphSet, mainBinding = 4;
        written = &grid.proportionalGlyphSetWritten;
        break;
    case GridSet::proportionalStrip:
        sheet = &caches.proportionalStripSheetImage, target = grid.proportionalStripSet, mainBinding = 2;
        written = &grid.proportionalStripSetWritten;
        break;
    // Stands for the ligature set; the main set has already returned, so a new GridSet value would
    // need its own case before this one.
    default:
        sheet = &caches.ligatureSheetImage, target = grid.ligatureSet, mainBinding = 3;
        written = &grid.ligatureSetWritten;
        break;
    }
    if (sheet->view() == VK_NULL_HANDLE)
        return false;
    const VkDescriptorImageInfo own = imageOf(sheet->view(), sheet->sampler());
    // The sheet takes every binding but the colour one, so a draw with this set reads the sheet
    // wherever the program would sample the mono atlas at binding 0.
    write(target, 0, own);
    write(target, 1, colour);
    write(target, 2, own);
    write(target, 3, own);
    write(target, 4, own);
    write(grid.mainSet, mainBinding, own);
    // This changes the main set as well, so neither set may be in use by a command buffer still
    // pending: the layout is made without any update-after-bind flag.
    vkUpdateDescriptorSets(device.handle, count, writes.data(), 0, nullptr);
    *written = true;
    return true;
}

// Also clears what a failed build left. Nothing here waits for the device, so the caller has to
// know that no submitted frame still uses these objects. The overlay pipeline and its layout stay,
// although `grid` holds them, because they are built on the image pass and go in
// destroyImagePipeline.
void VulkanRenderer::destroyGridPipelines()
{
    if (device.handle == VK_NULL_HANDLE)
        return;
    for (VkPipeline& pipeline : grid.pipelines)
        destroyHandle(device.handle, pipeline, vkDestroyPipeline);
    for (VkShaderModule& module : grid.modules)
        destroyHandle(device.handle, module, vkDestroyShaderModule);
    // The sets go with their pool.
    destroyHandle(device.handle, grid.descriptorPool, vkDestroyDescriptorPool);
    // Destroying the pool freed the sets but cannot reset these copies of their handles. The
    // written flags fall with them, or the fresh sets of the next build would pass for filled.
    grid.mainSet = grid.proportionalGlyphSet = grid.proportionalStripSet = grid.ligatureSet = VK_NULL_HANDLE;
    grid.mainSetWritten = grid.proportionalGlyphSetWritten = grid.proportionalStripSetWritten = false;
    grid.ligatureSetWritten = false;
    destroyHandle(device.handle, grid.layout, vkDestroyPipelineLayout);
    destroyHandle(device.handle, grid.setLayout, vkDestroyDescriptorSetLayout);
    destroyHandle(device.handle, grid.loadRenderPass, vkDestroyRenderPass);
    destroyHandle(device.handle, grid.renderPass, vkDestroyRenderPass);
}

namespace {

// The image pipeline proper: the texture set layout, the layout of both sets and the pipeline that draws
// image records in the image render pass.
bool ensureImageDrawPipeline(VulkanRenderer& renderer)
{
    // Relies on ensureImagePipeline having made the render pass and the target set layout. What is
    // built before a failure is kept, and the next call goes on from there.
    VkDevice device = renderer.device.handle;
    if (renderer.imagePass.pipeline != VK_NULL_HANDLE)
        return true;
    VkDescriptorSetLayout& samplerLayout = renderer.imagePass.samplerSetLayout;
    if (samplerLayout == VK_NULL_HANDLE
        && !makeOneBindingLayout(device, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, samplerLayout))
        return false;
    if (renderer.imagePass.layout == VK_NULL_HANDLE) {
        // The order fixes the set numbers the shaders use: set 0 is the image's texture, set 1 the
        // input attachment with the pixels beneath.
        const std::array<VkDescriptorSetLayout, 2> layouts { renderer.imagePass.samplerSetLayout,
            renderer.imagePass.targetSetLayout };
        VkPipelineLayoutCreateInfo info { VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO };
        info.setLayoutCount = uint32_t(layouts.size());
        info.pSetLayouts = layouts.data();
        info.pushConstantRangeCount = 1;
        info.pPushConstantRanges = &gridPushRange;
        if (vkCreatePipelineLayout(device, &info, nullptr, &renderer.imagePass.layout) != VK_SUCCESS) {
            renderer.imagePass.layout = VK_NULL_HANDLE;
            return false;
        }
    }
    VkShaderModule vertex = renderer.loadShader("image.vert.spv");
    VkShaderModule fragment = renderer.loadShader("image.frag.spv");
    bool built = false;
    if (vertex != VK_NULL_HANDLE && fragment != VK_NULL_HANDLE) {
        PipelineRecipe recipe;
        recipe.vertex = vertex;
        recipe.fragment = fragment;
        recipe.attributes = imageRecordLayout;
        recipe.stride = sizeof(ImageDrawRecord);
        // Fixed blending is off; a program that needs the pixels beneath can read them through the
        // input attachment.
        recipe.blend = Blend::opaque;
        recipe.layout = renderer.imagePass.layout;
        recipe.renderPass = renderer.imagePass.renderPass;
        built = createPipeline(device, recipe, renderer.imagePass.pipeline);
    }
    // A finished pipeline no longer needs its modules, and this one has no variants to compile
    // later, so they go whether or not the build succeeded.
    destroyHandle(device, vertex, vkDestroyShaderModule);
    destroyHandle(device, fragment, vkDestroyShaderModule);
    return built;
}

} // namespace

// Creates only what is still missing, so it can be called each frame and again after a failure. It
// must succeed before ensureOverlayPipeline and ensureBackdropPipeline, which check for the render
// pass and set layouts made here but do not make them.
bool VulkanRenderer::ensureImagePipeline()
{
    if (device.handle == VK_NULL_HANDLE)
        return false;
    if (imagePass.renderPass == VK_NULL_HANDLE) {
        // The pass keeps the pixels it finds and neither changes nor prepares the layout: the
        // image has to be in GENERAL beforehand and is still in it afterwards.
        const VkAttachmentDescription attachment
            = frameAttachment(VK_ATTACHMENT_LOAD_OP_LOAD, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
        const FrameSubpass frame;
        if (makeSinglePass(*this, attachment, frame.subpass, frame.dependencies, imagePass.renderPass) != VK_SUCCESS)
            return false;
    }
    if (imagePass.targetSetLayout == VK_NULL_HANDLE
        && !makeOneBindingLayout(device.handle, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, imagePass.targetSetLayout))
        return false;
    if (imagePass.inputAttachmentPool == VK_NULL_HANDLE) {
        if (!makeOneSetPool(device.handle, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, imagePass.inputAttachmentPool))
            return false;
        // A set belongs to the pool it came from, so a new pool makes an old handle meaningless
        // and forces a new allocation below.
        imagePass.inputAttachmentSet = VK_NULL_HANDLE;
    }
    if (imagePass.inputAttachmentSet == VK_NULL_HANDLE) {
        if (!allocateOneSet(
                device.handle, imagePass.inputAttachmentPool, imagePass.targetSetLayout, imagePass.inputAttachmentSet))
            return false;
        // The new set points at no view yet; clearing the flag makes sure it is not taken for
        // written.
        target.inputAttachmentWritten = false;
    }
    return ensureImageDrawPipeline(*this);
}

// Gives a retained image the set through which draws read its own pixels. Allocation and writing
// are tracked apart: if only inputSetWritten is cleared, say for a new view, the same set is
// written again and the pool is not drawn on twice.
bool VulkanRenderer::ensureRetainedInputSet(VulkanRetainedImage& retained)
{
    if (retained.inputSetWritten)
        return true;
    // The order matters: ensureOverlayPipeline fails unless the image pass and target set layout
    // exist, and ensureImagePipeline makes them.
    if (retained.view == VK_NULL_HANDLE || !ensureImagePipeline() || !ensureOverlayPipeline())
        return false;
    // Sized for one set per retained image, which is enough because an image keeps its set once it
    // has one.
    if (imagePass.retainedInputPool == VK_NULL_HANDLE
        && !makeOneSetPool(device.handle, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, imagePass.retainedInputPool,
            uint32_t(retainedGrid.retainedImages.size())))
        return false;
    if (retained.inputSet == VK_NULL_HANDLE
        && !allocateOneSet(device.handle, imagePass.retainedInputPool, imagePass.targetSetLayout, retained.inputSet))
        return false;
    // Written only between frames: no recorded frame that reads the set is still pending.
    writeInputAttachmentSet(device.handle, retained.inputSet, retained.view);
    retained.inputSetWritten = true;
    return true;
}

// Points binding 0 at the view. The caller must see to it that no pending command buffer uses the
// set.
void writeInputAttachmentSet(VkDevice device, VkDescriptorSet set, VkImageView view)
{
    // Input attachments are read without a sampler. The layout has to be the one that FrameSubpass
    // gives its input reference.
    const VkDescriptorImageInfo image { VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL };
    VkWriteDescriptorSet write { VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET };
    write.dstSet = set;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

// Builds the pipeline for overlay records once the image pass exists; it returns false, without
// creating anything, if the pass or target layout is not there yet.
bool VulkanRenderer::ensureOverlayPipeline()
{
    if (grid.overlayPipeline != VK_NULL_HANDLE)
        return true;
    if (device.handle == VK_NULL_HANDLE || imagePass.renderPass == VK_NULL_HANDLE
        || imagePass.targetSetLayout == VK_NULL_HANDLE)
        return false;
    if (grid.overlayLayout == VK_NULL_HANDLE) {
        VkPipelineLayoutCreateInfo info { VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO };
        info.setLayoutCount = 1;
        // The input attachment is set 0 here but set 1 for the image pipeline, so the same set is
        // bound at a different index when a draw changes between the two.
        info.pSetLayouts = &imagePass.targetSetLayout;
        info.pushConstantRangeCount = 1;
        info.pPushConstantRanges = &gridPushRange;
        if (vkCreatePipelineLayout(device.handle, &info, nullptr, &grid.overlayLayout) != VK_SUCCESS) {
            grid.overlayLayout = VK_NULL_HANDLE;
            return false;
        }
    }
    VkShaderModule vertex = loadShader("overlay.vert.spv");
    VkShaderModule fragment = loadShader("overlay.frag.spv");
    bool built = false;
    if (vertex != VK_NULL_HANDLE && fragment != VK_NULL_HANDLE) {
        PipelineRecipe recipe;
        recipe.vertex = vertex;
        recipe.fragment = fragment;
        recipe.attributes = Rendering::InstanceLayouts::overlay;
        recipe.stride = sizeof(Rendering::OverlayInstance);
        // Fixed blending is off, as for images; the input attachment is where the program can get
        // the pixels already drawn.
        recipe.blend = Blend::opaque;
        recipe.layout = grid.overlayLayout;
        recipe.renderPass = imagePass.renderPass;
        built = createPipeline(device.handle, recipe, grid.overlayPipeline);
    }
    destroyHandle(device.handle, vertex, vkDestroyShaderModule);
    destroyHandle(device.handle, fragment, vkDestroyShaderModule);
    return built;
}

// Builds the picture's pipeline and its lookup table, resuming after a failure with whatever is
// still null. It needs the sampler and target layouts and the pass from ensureImagePipeline and
// returns false without them.
bool VulkanRenderer::ensureBackdropPipeline()
{
    if (backdrop.backdropPipeline != VK_NULL_HANDLE)
        return true;
    if (device.handle == VK_NULL_HANDLE || imagePass.samplerSetLayout == VK_NULL_HANDLE
        || imagePass.targetSetLayout == VK_NULL_HANDLE || imagePass.renderPass == VK_NULL_HANDLE)
        return false;
    const Rendering::SrgbTransferTables& tables = Rendering::srgbTransferTables();
    // One size serves the buffer, the mapping, the copy and the descriptor range.
    constexpr VkDeviceSize tableBytes = sizeof tables.transfer;
    // A table of another size stops the build here instead of silently changing what the fragment
    // program is given.
    static_assert(tableBytes == 3068);
    if (backdrop.srgbTableBuffer == VK_NULL_HANDLE) {
        const VulkanUploadDevice gpu { device.handle, device.physical, VK_NULL_HANDLE, VK_NULL_HANDLE };
        if (!createHostBuffer(gpu, tableBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, backdrop.srgbTableBuffer,
                backdrop.srgbTableMemory))
            return false;
        void* mapped = nullptr;
        if (vkMapMemory(device.handle, backdrop.srgbTableMemory, 0, tableBytes, 0, &mapped) != VK_SUCCESS)
            return false;
        std::memcpy(mapped, tables.transfer, tableBytes);
        vkUnmapMemory(device.handle, backdrop.srgbTableMemory);
    }
    if (backdrop.srgbTableSetLayout == VK_NULL_HANDLE
        && !makeOneBindingLayout(device.handle, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, backdrop.srgbTableSetLayout))
        return false;
    if (backdrop.srgbTablePool == VK_NULL_HANDLE
        && !makeOneSetPool(device.handle, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, backdrop.srgbTablePool))
        return false;
    if (backdrop.srgbTableSet == VK_NULL_HANDLE) {
        if (!allocateOneSet(device.handle, backdrop.srgbTablePool, backdrop.srgbTableSetLayout, backdrop.srgbTableSet))
            return false;
        // Written once, right after the allocation: the table's contents are fixed, so this set
        // needs no written flag like those whose images can change.
        const VkDescriptorBufferInfo buffer { backdrop.srgbTableBuffer, 0, tableBytes };
        VkWriteDescriptorSet write { VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET };
        write.dstSet = backdrop.srgbTableSet;
        write.dstBinding = 0;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        write.pBufferInfo = &buffer;
        vkUpdateDescriptorSets(device.handle, 1, &write, 0, nullptr);
    }
    if (backdrop.backdropPipelineLayout == VK_NULL_HANDLE) {
        // Sets 0 and 1 follow the order of the image pipeline, texture then target; the table is
        // set 2.
        const std::array<VkDescriptorSetLayout, 3> layouts { imagePass.samplerSetLayout, imagePass.targetSetLayout,
            backdrop.srgbTableSetLayout };
        // Both stages read these constants, so a push must name both, unlike pushes with
        // gridPushRange, which name the vertex stage alone.
        const VkPushConstantRange range { VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
            sizeof(BackdropPushConstants) };
        VkPipelineLayoutCreateInfo info { VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO };
        info.setLayoutCount = uint32_t(layouts.size());
        info.pSetLayouts = layouts.data();
        info.pushConstantRangeCount = 1;
        info.pPushConstantRanges = &range;
        if (vkCreatePipelineLayout(device.handle, &info, nullptr, &backdrop.backdropPipelineLayout) != VK_SUCCESS) {
            backdrop.backdropPipelineLayout = VK_NULL_HANDLE;
            return false;
        }
    }
    VkShaderModule vertex = loadShader("backdrop.vert.spv");
    VkShaderModule fragment = loadShader("backdrop.frag.spv");
    bool built = false;
    if (vertex != VK_NULL_HANDLE && fragment != VK_NULL_HANDLE) {
        PipelineRecipe recipe;
        recipe.vertex = vertex;
        recipe.fragment = fragment;
        // Attributes and stride are left at their defaults, so the pipeline has no vertex input
        // and its draws need no instance buffer bound.
        recipe.blend = Blend::opaque;
        recipe.layout = backdrop.backdropPipelineLayout;
        recipe.renderPass = imagePass.renderPass;
        built = createPipeline(device.handle, recipe, backdrop.backdropPipeline);
    }
    destroyHandle(device.handle, vertex, vkDestroyShaderModule);
    destroyHandle(device.handle, fragment, vkDestroyShaderModule);
    return built;
}

// Runs from the users down to what they use: textures and pipeline first, then pipeline layout,
// pool, set layout and table. It can be called alone, leaving the image pass intact.
void VulkanRenderer::destroyBackdrop()
{
    if (device.handle == VK_NULL_HANDLE)
        return;
    backdrop.textures.destroy(device.handle);
    destroyHandle(device.handle, backdrop.backdropPipeline, vkDestroyPipeline);
    destroyHandle(device.handle, backdrop.backdropPipelineLayout, vkDestroyPipelineLayout);
    destroyHandle(device.handle, backdrop.srgbTablePool, vkDestroyDescriptorPool);
    // Freed along with its pool; a null handle makes ensureBackdropPipeline allocate and write a
    // new set.
    backdrop.srgbTableSet = VK_NULL_HANDLE;
    destroyHandle(device.handle, backdrop.srgbTableSetLayout, vkDestroyDescriptorSetLayout);
    // The buffer goes before the memory bound to it.
    destroyHandle(device.handle, backdrop.srgbTableBuffer, vkDestroyBuffer);
    destroyHandle(device.handle, backdrop.srgbTableMemory, vkFreeMemory);
}

// Takes down everything built on the image pass, including the overlay pipeline kept in `grid`.
// Users go before the layouts they were made with, and the shared target layout and the pass come
// last. The caller must make sure that the device has finished with all of it.
void VulkanRenderer::destroyImagePipeline()
{
    if (device.handle == VK_NULL_HANDLE)
        return;
    // The picture's pipeline and sets are made with the layouts destroyed below.
    destroyBackdrop();
    destroyHandle(device.handle, grid.overlayPipeline, vkDestroyPipeline);
    destroyHandle(device.handle, grid.overlayLayout, vkDestroyPipelineLayout);
    // The textures' sets are made with the sampler layout destroyed below.
    imageTextures.destroy(device.handle);
    destroyHandle(device.handle, imagePass.pipeline, vkDestroyPipeline);
    destroyHandle(device.handle, imagePass.layout, vkDestroyPipelineLayout);
    destroyHandle(device.handle, imagePass.samplerSetLayout, vkDestroyDescriptorSetLayout);
    destroyHandle(device.handle, imagePass.inputAttachmentPool, vkDestroyDescriptorPool);
    // Its pool is gone, so ensureImagePipeline has to allocate another; the null handle is what
    // tells it to.
    imagePass.inputAttachmentSet = VK_NULL_HANDLE;
    destroyHandle(device.handle, imagePass.retainedInputPool, vkDestroyDescriptorPool);
    // The retained images themselves stay; only their sets went with the pool. If inputSetWritten
    // stayed true, ensureRetainedInputSet would return early and hand on a freed set.
    for (VulkanRetainedImage& retained : retainedGrid.retainedImages) {
        retained.inputSet = VK_NULL_HANDLE;
        retained.inputSetWritten = false;
    }
    // The next input-attachment set starts empty, so the target's view has to be written again.
    target.inputAttachmentWritten = false;
    destroyHandle(device.handle, imagePass.targetSetLayout, vkDestroyDescriptorSetLayout);
    destroyHandle(device.handle, imagePass.renderPass, vkDestroyRenderPass);
}

} // namespace Halcyrune::Linux
