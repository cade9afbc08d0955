// The source of the targets that precompile googletest's and googlemock's headers (googletest.cmake).
