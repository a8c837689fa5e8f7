// The whole threading unit in one include: work items and cancellation,
// threads and the thread-pool base, worker pools, and futures.
#pragma once

#include "concurrency/ThreadingFutures.h"
#include "concurrency/ThreadingPool.h"
#include "concurrency/ThreadingThread.h"
#include "concurrency/ThreadingWorkItems.h"
