// The one source of a floor's link check (cmake/floors.cmake): the floor's
// own objects come in whole, so this file needs to hold nothing.
