// Small vocabulary types shared by the containers and every subsystem above
// them: the operation a change notification carries, and how a settings
// section is entered.
#pragma once

#include <cstdint>

namespace norvane {

/// The operation that a change notification carries.
enum class TElementOperation : uint8_t {
  tvoInvalid = 0,
  tvoAdd = 1,
  tvoRemove = 2,
  tvoChanged = 3,
  tvoFinished = 4,
};

/// How IOptionsReaderWriter::MoveToChildSection enters a section.
enum class TCreationOption : uint8_t { coNever, coIfNotExists, coAlways };

} // namespace norvane
