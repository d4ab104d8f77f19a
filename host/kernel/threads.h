// Host control of the layer's system threads (PsCreateSystemThread).
#pragma once

namespace host {

// Makes the next PsCreateSystemThread calls fail with STATUS_INSUFFICIENT_RESOURCES while set.
void SetSystemThreadCreationFails(bool fails);

// Waits through the scheduler until every system thread has returned.
void WaitForSystemThreads();

// Number of system threads that have not yet returned.
int LiveSystemThreads();

}  // namespace host
