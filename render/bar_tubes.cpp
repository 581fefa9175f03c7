// Tubes of every bar radius in one vertex buffer: for each slice count in use,
// for each radius index k, one quad strip of (slices + 1) pairs of vertices,
// bottom then top, each with its outward normal.
#define GL_GLEXT_PROTOTYPES
#include "render/bar_tubes.h"

#include "render/scene_math.h"

#include <GL/gl.h>

#include <cmath>
#include <vector>

constexpr int kSliceCounts[2] = {10, 60};
constexpr int kFloatsPerVertex = 6;   // normal, then position (GL_N3F_V3F)
constexpr double kPi = 3.14159265358979323846;

static GLuint tubeBuffer = 0;
static int radiiBuilt = 0;              // radius indices 1 to radiiBuilt are in the buffer
static int firstVertex[2] = {0, 0};     // of radius index 1, per slice count

static int verticesPerTube(int slices)
{
    return 2 * (slices + 1);
}

static int sliceSlot(int slices)
{
    return slices == kSliceCounts[0] ? 0 : 1;
}

// The wall as gluCylinder draws it with one stack: the same single-precision
// angles, sines and cosines, products and heights.
static void appendTube(std::vector<float>* data, float radius, int slices)
{
    for (int i = 0; i <= slices; i++) {
        const float angle = static_cast<float>(2 * kPi * (i % slices) / slices);
        const float sine = static_cast<float>(std::sin(angle));
        const float cosine = static_cast<float>(std::cos(angle));
        const float vertex[2][kFloatsPerVertex] = {{sine, cosine, 0, radius * sine, radius * cosine, 0},
                                                   {sine, cosine, 0, radius * sine, radius * cosine, kBarHeight}};
        for (const auto& one : vertex)
            data->insert(data->end(), one, one + kFloatsPerVertex);
    }
}

static void buildTubes(int radii)
{
    std::vector<float> data;
    int vertices = 0;
    for (int slot = 0; slot < 2; slot++) {
        firstVertex[slot] = vertices;
        for (int k = 1; k <= radii; k++) {
            // Bar k - 1 of a stack of 2 radii bars stands before the middle: radius 0.5 ln k.
            appendTube(&data, barRadius(k - 1, 2 * radii), kSliceCounts[slot]);
            vertices += verticesPerTube(kSliceCounts[slot]);
        }
    }
    if (tubeBuffer == 0)
        glGenBuffers(1, &tubeBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, tubeBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
    radiiBuilt = radii;
}

void beginBarTubes(int bars)
{
    const int radii = bars / 2 + 1;
    if (radii > radiiBuilt)
        buildTubes(radii);
    glBindBuffer(GL_ARRAY_BUFFER, tubeBuffer);
    glInterleavedArrays(GL_N3F_V3F, 0, nullptr);
}

void drawBarTube(int i, int bars, int slices)
{
    // Bar i has radius 0.5 ln k: k = i + 1 up to the middle bar, bars - i after it.
    const int k = i > bars / 2 ? bars - i : i + 1;
    const int slot = sliceSlot(slices);
    glDrawArrays(GL_QUAD_STRIP, firstVertex[slot] + (k - 1) * verticesPerTube(slices), verticesPerTube(slices));
}

void endBarTubes()
{
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}
