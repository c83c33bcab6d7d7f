// The model vertex shader the start-up test creates: world (c94-c97), view (c6-c9) and
// projection (c2-c5) rows, colour and one coordinate set passed through.
vs_2_0
dcl_position v0
dcl_normal v1
dcl_color v2
dcl_texcoord v3
dp4 r0.x, v0, c94
dp4 r0.y, v0, c95
dp4 r0.z, v0, c96
dp4 r0.w, v0, c97
dp4 r1.x, r0, c6
dp4 r1.y, r0, c7
dp4 r1.z, r0, c8
dp4 r1.w, r0, c9
dp4 oPos.x, r1, c2
dp4 oPos.y, r1, c3
dp4 oPos.z, r1, c4
dp4 oPos.w, r1, c5
mov oD0, v2
mov oT0.xy, v3
