// A new pseudo-terminal for a test: the test keeps its other side, as a
// user's terminal window does, and gives a run the terminal itself, opened
// here or by its name in the child.
#pragma once

#include <string>

namespace test_support {

class pseudo_terminal {
 public:
  // Where the system gives none, ok() is false and problem() says why.
  pseudo_terminal();
  ~pseudo_terminal();
  pseudo_terminal(const pseudo_terminal&) = delete;
  pseudo_terminal& operator=(const pseudo_terminal&) = delete;

  bool ok() const { return other_side_ >= 0; }
  const std::string& problem() const { return problem_; }
  // The test's side: what the run writes to its terminal is read here,
  // and what is written here the run reads. It closes on exec, so that
  // this process alone holds it.
  int other_side() const { return other_side_; }
  // The terminal's path, for a child that opens it as its controlling one.
  const std::string& name() const { return name_; }
  // The terminal opened for reading and writing, not as this process's
  // controlling terminal, closing on exec; -1 (errno set) if it cannot be.
  // The caller closes it.
  int open_terminal() const;
  // Closes the test's side: once no one else holds it, the terminal hangs
  // up.
  void close_other_side();

 private:
  int other_side_ = -1;
  std::string name_;
  std::string problem_;
};

}  // namespace test_support
