/*
 * Fills the application context on a short-lived thread with a large stack, while the caller
 * waits. The thread reports through a job record on the caller's stack, and failure of either the
 * thread or the build ends the process, so a returned context has its start page.
 */
#include "desktop/app/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "desktop/assets/asset_table.hpp"
#include "desktop/config/app_config.hpp"
#include "desktop/config/permissions.hpp"

namespace orvane::desktop {

extern const std::string_view kWindowIconPng;

namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

struct Job {
  ApplicationContext context;
  bool ok = false;
};

void* build(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    job->context.assets = &app_assets();
    job->context.window_icon_png = kWindowIconPng;
    job->context.granted_operations = granted_operations();
    job->context.product_name = kProductName;
    job->context.version = kAppVersion;
    job->context.identifier = kIdentifier;
    // An embedded table without its start page could never show a window.
    job->ok = job->context.assets->find("/index.html") != nullptr;
  } catch (const std::exception&) {
    // An exception must not leave a thread's entry function, which would terminate the process, so
    // it becomes a flag.
    job->ok = false;
  }
  return nullptr;
}

}  // namespace

ApplicationContext build_application_context() {
  Job job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // pthread_create returns its error number instead of setting errno.
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  // The join keeps job alive while the thread writes to it and makes those writes visible here.
  pthread_join(thread, nullptr);
  if (!job.ok) {
    std::fprintf(stderr, "the generated application context failed to build\n");
    std::exit(101);
  }
  return job.context;
}

}  // namespace orvane::desktop
