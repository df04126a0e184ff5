// The unit that builds the precompiled header of beast_pch.h.
