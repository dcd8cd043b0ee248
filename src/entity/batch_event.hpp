#pragma once
// The events of a tag batch job: one "batch-progress" per finished file and
// one "batch-done" at its end.

#include <cstdint>
#include <string>
#include <vector>

#include "entity/record/record.hpp"
#include "entity/report_payload.hpp"

namespace tavrelo::entity {

// Payload of "batch-progress": one file of a tag batch job has finished.
struct BatchProgressEvent {
    std::string job_id;
    std::uint64_t done = 0;  // 1-based position of the file in the job's list
    std::uint64_t total = 0;
    std::uint64_t failed = 0;  // failures so far, this file included
    std::string current;
};
BOOST_DESCRIBE_STRUCT(BatchProgressEvent, (), (job_id, done, total, failed, current))
TAVRELO_RECORD(BatchProgressEvent)

// Payload of "batch-done": a tag batch job has ended.
struct BatchDoneEvent {
    std::string job_id;
    std::uint64_t total = 0;
    std::uint64_t succeeded = 0;
    std::vector<BatchFailure> failures;
    bool cancelled = false;
};
BOOST_DESCRIBE_STRUCT(BatchDoneEvent, (), (job_id, total, succeeded, failures, cancelled))
TAVRELO_RECORD(BatchDoneEvent)

}  // namespace tavrelo::entity
