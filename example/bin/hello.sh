#!/bin/sh
echo "Hello from the example product."
