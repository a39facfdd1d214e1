# The end-to-end cases go through the session layer's C entry points.
target_link_libraries(${MUREL_TEST_TARGET} PRIVATE murel_session)
