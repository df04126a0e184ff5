// The precompiled header of the test units is built with this unit.
