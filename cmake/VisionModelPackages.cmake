# The pinned npm packages that hold the detection models, and the cache
# folder scripts/install-deps keeps them in (outside the source and build
# trees, shared by every build). Keep in step with scripts/fetch-vision-models.
#
# The folder is worked out again on every configure, by the fetch script's
# rule, and never kept in the CMake cache: a tree configured once under one
# HOME or XDG_CACHE_HOME and built later under another (another user, sudo,
# a changed session) must look where that run's fetch put the packages.
if(DEFINED ENV{LANTERNFLY_CACHE_DIR} AND NOT "$ENV{LANTERNFLY_CACHE_DIR}" STREQUAL "")
  set(lf_cache_root "$ENV{LANTERNFLY_CACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(lf_cache_root "$ENV{XDG_CACHE_HOME}/lanternfly")
else()
  set(lf_cache_root "$ENV{HOME}/.cache/lanternfly")
endif()
# Earlier trees kept the folder in their cache; drop it so it cannot shadow
# this run's answer.
unset(LF_MODEL_PACKAGE_CACHE CACHE)
set(LF_MODEL_PACKAGE_CACHE "${lf_cache_root}/npm")
set(LF_HANDS_PACKAGE ${LF_MODEL_PACKAGE_CACHE}/mediapipe-hands-0.4.1675469240.tgz)
set(LF_FACES_PACKAGE ${LF_MODEL_PACKAGE_CACHE}/mediapipe-face_detection-0.4.1657300184.tgz)
