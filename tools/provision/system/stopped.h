#pragma once

// The facts of a step that failed, made in one way for every step of the tool: a facts value
// whose |step| says which step failed and, when it has one, whose |error| is the errno of the
// call that failed.

namespace business {

// stopped is a |Facts| that failed at |step| with the errno |error| (0 when no call failed);
// every other field keeps its default.
template <typename Facts>
Facts stopped(decltype(Facts::step) step, int error = 0) {
  Facts facts;
  facts.step = step;
  if constexpr (requires { facts.error; }) {
    facts.error = error;
  }
  return facts;
}

}  // namespace business
