# The maker's news feed.
target_sources(TavrinSampler PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/NewsFeed.cpp)
