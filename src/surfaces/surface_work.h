#pragma once
// What each transaction of the surfaces service works with: the face, the service's file work and facts, its
// surroundings (the two hosts), the queue every change runs on, and the service's life, so that a reply arriving
// after the service went is dropped.
#include "platform/life_token.h"
#include "surfaces/surface_queue.h"
#include "surfaces/surface_transaction.h"

namespace jev {

class Surfaces;
class SurfaceFiles;
class SurfacesCore;
class SurfacesHost;

struct SurfaceWork {
    Surfaces& surfaces;
    SurfaceFiles& files;
    SurfacesCore& core;
    SurfacesHost& host;
    SurfaceQueue& queue;
    LifeToken::Weak life;

    // The requests' channel; in a step of a transaction it carries that transaction.
    SurfaceRequests::Channel channel() const { return {host, queue, life, queue.currentTransaction()}; }
};

}  // namespace jev
