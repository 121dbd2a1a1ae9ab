// What every vertex stage of the grid shares: the push-constant block and the mapping of a quad, given in
// whole frame pixels, to clip space. Quads cover the bounding pixels of their record; the fragment stages
// decide pixel by pixel what is drawn, with the same tests as the processor's compositors.

layout(push_constant) uniform GridPushConstants {
    float viewportWidth;
    float viewportHeight;
    float cellWidth;
    float cellHeight;
    float crispEdges;
    float sheetSampling;
    float reserved0;
    float reserved1;
} grid;

// The corner of the quad this vertex is: two triangles, six vertices an instance.
vec2 quadCorner()
{
    const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(0, 1), vec2(1, 0), vec2(1, 1));
    return corners[gl_VertexIndex % 6];
}

// Covers the pixels [lo, hi) of the frame; an empty rectangle covers none.
void placeQuad(vec2 lo, vec2 hi)
{
    if (!(lo.x < hi.x && lo.y < hi.y)) {
        gl_Position = vec4(-2.0, -2.0, 0.0, 1.0);
        return;
    }
    vec2 p = mix(lo, hi, quadCorner());
    gl_Position = vec4(p.x / grid.viewportWidth * 2.0 - 1.0, p.y / grid.viewportHeight * 2.0 - 1.0, 0.0, 1.0);
}

// The pixels whose centres a rectangle may hold: floor of its start to ceil of its end.
void placeBounds(vec2 lo, vec2 hi)
{
    placeQuad(floor(lo), ceil(hi));
}
