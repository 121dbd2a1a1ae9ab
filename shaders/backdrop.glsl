// What both stages of the background picture's program receive: the frame's size, the rectangle the
// picture covers, the picture coordinate at its top-left corner and its step per frame pixel, the
// picture's size, its opacity and whether it repeats (1.0) or ends at its edges.

layout(push_constant) uniform BackdropPushConstants {
    vec2 frameSize;
    vec2 destinationMin; // x0, y0 in frame pixels
    vec2 destinationMax; // x1, y1
    vec2 origin;
    vec2 step;
    vec2 imageSize;
    float opacity;
    float repeats;
} backdrop;
