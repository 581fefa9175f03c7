// SPDX-License-Identifier: GPL-3.0-or-later
// Tubes of every bar radius in one vertex buffer: for each slice count in use,
// for each radius index k, one quad strip of (slices + 1) pairs of vertices,
// bottom then top, each with its outward normal. Walls are drawn from there
// one at a time, or queued from a copy in memory and drawn many at a time.
#define GL_GLEXT_PROTOTYPES
#include "render/bar_tubes.h"

#include "render/scene_math.h"
#include "render/shaped_stack.h"

#include <GL/gl.h>

#include <cmath>
#include <vector>

constexpr int kSliceCounts[2] = {10, 60};
constexpr int kFloatsPerVertex = 6;   // normal, then position (GL_N3F_V3F)
constexpr double kPi = 3.14159265358979323846;

static GLuint tubeBuffer = 0;
static std::vector<float> tubeData;     // the buffer's contents, for the queue to copy from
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
            appendTube(&data, levelRadius(k), kSliceCounts[slot]);
            vertices += verticesPerTube(kSliceCounts[slot]);
        }
    }
    if (tubeBuffer == 0)
        glGenBuffers(1, &tubeBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, tubeBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
    tubeData = data;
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

// The first vertex of bar i's wall in the buffer. Bar i has radius 0.5 ln k,
// k its radius level.
static int tubeStart(int i, int bars, int slices)
{
    const int k = barLevel(i, bars);
    return firstVertex[sliceSlot(slices)] + (k - 1) * verticesPerTube(slices);
}

void drawBarTube(int i, int bars, int slices)
{
    glDrawArrays(GL_QUAD_STRIP, tubeStart(i, bars, slices), verticesPerTube(slices));
}

// Walls waiting to be drawn: their moved vertices, and where each strip starts.
// Kept between frames so that they are allocated once.
static std::vector<float> queued;
static std::vector<GLint> queuedFirst;
static std::vector<GLsizei> queuedCount;

void queueBarTube(int i, int bars, int slices, float x, float z)
{
    const int count = verticesPerTube(slices);
    const float* from = &tubeData[tubeStart(i, bars, slices) * kFloatsPerVertex];
    queuedFirst.push_back(static_cast<GLint>(queued.size() / kFloatsPerVertex));
    queuedCount.push_back(count);
    for (int v = 0; v < count; v++, from += kFloatsPerVertex) {
        const float one[kFloatsPerVertex] = {from[0], from[1], from[2], from[3] + x, from[4], from[5] + z};
        queued.insert(queued.end(), one, one + kFloatsPerVertex);
    }
}

void flushBarTubes()
{
    if (queuedFirst.empty())
        return;
    // Each wall stays a quad strip of its own, cut into triangles as before.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glInterleavedArrays(GL_N3F_V3F, 0, queued.data());
    glMultiDrawArrays(GL_QUAD_STRIP, queuedFirst.data(), queuedCount.data(), static_cast<GLsizei>(queuedFirst.size()));
    glBindBuffer(GL_ARRAY_BUFFER, tubeBuffer);
    glInterleavedArrays(GL_N3F_V3F, 0, nullptr);
    queued.clear();
    queuedFirst.clear();
    queuedCount.clear();
}

void endBarTubes()
{
    flushBarTubes();
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}
