#pragma once
namespace jev {

// The engine's state as the application last saw it.
enum class JevState { starting, importing, dreaming, stopped, healthy, unknown };

const char* jevStateName(JevState state);

}  // namespace jev
