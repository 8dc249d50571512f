// LWLinkedList: index-addressed list container.
#pragma once
